// While the runtime archive is unpacked the size label would show the
// extract event's total as megabytes. That total is the archive's size in
// bytes for a tar.gz archive, but the number of entries for a ZIP archive,
// which would read as "0 MB". The label therefore keeps the download's size
// whenever the total cannot be a byte count of the downloaded archive.
//
// A ZIP archive spends at least 76 bytes on every entry (a 30-byte local
// header and a 46-byte central directory record), so its entry count is at
// most its size / 76. A tar.gz total is the archive's size itself, the
// same bytes that the download wrote. Any total at or below the download's
// size / 76 is therefore an entry count; anything above it is a size.
export const minimumZipBytesPerEntry = 30 + 46;

/**
 * Whether the size label from the download should stay while unpacking.
 * `downloadTotal` is the byte size that the download label shows, or
 * undefined when no download event set a label.
 */
export function keepsDownloadLabel(extractTotal: number, downloadTotal: number | undefined): boolean {
  if (downloadTotal === undefined) return false;
  return extractTotal * minimumZipBytesPerEntry <= downloadTotal;
}
