#pragma once

// Reading a ZIP archive from a seekable source: the end records (ZIP64
// included), the central directory one entry at a time, and each entry's data
// decompressed and checked against its CRC-32. Memory stays bounded whatever
// the archive declares: the central directory is streamed, never held whole,
// and only the place of each entry's data (16 bytes an entry) is kept while
// the archive is opened.
//
// Error texts: structural damage is "invalid Zip archive: <reason>", features
// not supported are "unsupported Zip archive: <reason>", a failed read while
// parsing headers is "i/o error", and data that does not match its CRC-32 or
// size is "Invalid checksum".

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "archive/stream.h"
#include "base/result.h"

namespace tervold::archive {

// Reads up to out.size() bytes at offset; fewer only at the end of the source.
using ReadAt = std::function<Result<size_t>(std::uint64_t offset, std::span<std::uint8_t> out)>;

struct ZipEntry {
  std::string raw_name;               // the name bytes exactly as stored
  std::uint16_t version_made_by = 0;  // high byte: host system (3 = Unix)
  std::uint16_t flags = 0;            // general purpose bit flags
  std::uint16_t method = 0;           // compression method
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;  // Unix mode in the high 16 bits when made on Unix
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // from the start of the archive

  bool encrypted() const { return (flags & 1) != 0; }
  // The Unix mode bits, or 0 when the entry was not made on Unix.
  std::uint32_t unix_mode() const {
    return (version_made_by >> 8) == 3 ? external_attributes >> 16 : 0;
  }
};

class ZipArchive {
 public:
  // Reads the end records of an archive of size bytes, then walks the central
  // directory once: it fails there on a damaged record, and on entries whose
  // local records (header and data) overlap one another or the central
  // directory, so that no byte of the archive can be unpacked twice. Memory
  // for the walk grows with the number of entries. The source must stay valid
  // while the archive and its entry readers are used.
  static Result<ZipArchive> open(ReadAt source, std::uint64_t size);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Entries in the central directory.
  std::uint64_t entry_count() const;

  // The sum of the entries' declared uncompressed sizes, saturated at the
  // largest value. Every entry reader stops at its declared size, so this
  // bounds what the whole archive can unpack to.
  std::uint64_t total_uncompressed_size() const;

  // Where the archive ends: just past its end record and that record's
  // comment. Bytes after it, up to the size given to open(), belong to no
  // record; a reader that finds its end record only where the comment ends
  // exactly at the end of the file (the Java launcher's) refuses such a file.
  std::uint64_t archive_end() const;

  // The central directory record of entry i (0-based). Reading in increasing
  // order is a single pass; going back restarts from the directory's start.
  Result<ZipEntry> entry(std::uint64_t i);

  // A reader of the entry's decompressed data, which reports "Invalid checksum"
  // at its end when the CRC-32 or the size differs from the central directory.
  // Checks, in order: encryption, the local header, the method. The reader
  // reads the source and must not outlive this archive's source.
  Result<Reader> open_entry(const ZipEntry& entry) const;

  // Checks that the entry's local header is in place and says what its
  // central record says: the same name, byte for byte, and the same method.
  // "invalid Zip archive: <reason>" otherwise, "i/o error" when the source
  // fails.
  Result<void> check_local_header(const ZipEntry& entry) const;

  // Up to out.size() of the entry's first compressed bytes as stored, fewer
  // only when the entry has fewer: a look at a stream's header (what its
  // decoder will need) before the entry is decoded. Checks the local header
  // as open_entry does; any thread may call it beside the entry readers.
  Result<size_t> read_compressed_head(const ZipEntry& entry, std::span<std::uint8_t> out) const;

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  // The walk of open(): sums the declared sizes and refuses overlaps.
  Result<void> check_layout();
  std::unique_ptr<State> s_;
};

}  // namespace tervold::archive
