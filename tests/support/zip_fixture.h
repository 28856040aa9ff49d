/*
 * Turns a list of entry descriptions into the bytes of one ZIP archive. make_zip compresses each
 * entry's data by its method number, appends a local header and the packed bytes, and keeps a
 * matching central record aside; the central directory and the end records follow once the entries
 * are written. Overrides in an entry change what the headers claim, not the packed data, so a
 * header can disagree with its content. Offsets count from the end of the prefix. The compressors
 * throw std::runtime_error when their library reports a failure.
 */
#pragma once

// Builds ZIP archives in memory for tests, byte by byte, so that every field
// (method, flags, sizes, CRC, ZIP64 records, hostile names) can be set or
// damaged on purpose. Compresses with the same libraries the reader uses, but
// through their encoders.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tervold::testing {

// An unset optional lets make_zip work out the true value; a set one is written as given. The CRC
// and size overrides go into both the local and the central header.
struct ZipFixtureEntry {
  std::string name{};  // raw bytes, NULs and all
  std::string data{};  // uncompressed
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t made_by = 0x031e;  // Unix, 3.0
  std::uint32_t unix_mode = 0100644;
  bool lzma_end_marker = true;                       // also sets flag bit 1 for method 14
  std::optional<std::uint32_t> crc{};                // a wrong CRC on purpose
  std::optional<std::uint64_t> uncompressed_size{};  // a wrong size on purpose
  std::optional<std::uint64_t> compressed_size{};    // a wrong compressed size on purpose
  // Where the central record says the local header is (from the start of the
  // archive, after the prefix), instead of the entry's own, which is still
  // written.
  std::optional<std::uint64_t> local_offset{};
  // Skips compression, whatever the method. The CRC and uncompressed size still come from data
  // unless they are overridden as well.
  std::optional<std::string> compressed{};  // raw compressed bytes instead
  bool bad_local_signature = false;
};

struct ZipFixtureOptions {
  bool zip64 = false;            // ZIP64 extra fields and end records for every entry
  std::string prefix{};          // bytes before the archive (a self-extractor stub)
  std::string comment{};         // archive comment
  bool reverse_central = false;  // central records in the opposite order
};

// Little-endian, as ZIP wants its numbers. Higher bits are dropped without an error, so 65536 is
// written as 0.
inline void put16(std::string& s, std::uint64_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04, which is "PK" and then 3 and 4.
inline void put32(std::string& s, std::uint64_t v) {
  put16(s, v & 0xffff);
  put16(s, (v >> 16) & 0xffff);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xffffffff);
  put32(s, v >> 32);
}

inline std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without its own header and checksum, which is
  // the form method 8 stores.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound covers the worst case, so a single deflate call with Z_FINISH can take all input and
  // end the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string bzip2_compress(std::string_view data) {
  // Room for data that does not shrink: bzip2 asks for one percent more than the input plus 600
  // bytes, so 1000 bytes get 1610.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  unsigned len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(len);
  return out;
}

// Expects an encoder that is already set up, feeds it everything in one call and releases it after
// it finishes. The output must fit the buffer, here 2524 bytes for 1000 of input; otherwise the
// stream does not end and this throws.
inline std::string run_lzma(lzma_stream& s, std::string_view data) {
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

inline std::string xz_compress(std::string_view data) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64) != LZMA_OK) throw std::runtime_error("xz");
  return run_lzma(s, data);
}

// ZIP's LZMA: version 5.4... of the SDK (any two bytes), properties size 5,
// the properties, then raw LZMA1 with or without the end marker.
inline std::string zip_lzma_compress(std::string_view data, bool end_marker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  // The extended LZMA1 filter is what makes the end marker a choice, through ext_flags. The second
  // element ends the filter list.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint32_t props_size = 0;
  // The header built below states a properties size of 5, so another size would make it wrong.
  if (lzma_properties_size(&props_size, filters) != LZMA_OK || props_size != 5) {
    throw std::runtime_error("lzma props");
  }
  std::string props(5, '\0');
  if (lzma_properties_encode(filters, reinterpret_cast<std::uint8_t*>(props.data())) != LZMA_OK) {
    throw std::runtime_error("lzma props");
  }
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string out = "\x09\x14\x05";
  // Pushed separately because building the string from a literal stops at the first NUL. It is the
  // high byte of the two-byte properties size.
  out.push_back('\0');
  return out + props + run_lzma(s, data);
}

inline std::string zstd_compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline std::string compress_for_method(const ZipFixtureEntry& e) {
  switch (e.method) {
    case 0:
      return e.data;
    case 8:
      return deflate_raw(e.data);
    case 12:
      return bzip2_compress(e.data);
    case 14:
      return zip_lzma_compress(e.data, e.lzma_end_marker);
    case 93:
      return zstd_compress(e.data);
    case 95:
      return xz_compress(e.data);
    default:
      return e.data;  // an unknown method: the bytes as they are
  }
}

// Works in two stages, since a central record needs its entry's final sizes and offset: local
// headers and data go straight to out, while the central records wait in a list.
inline std::string make_zip(const std::vector<ZipFixtureEntry>& entries,
                            const ZipFixtureOptions& options = {}) {
  std::string out = options.prefix;
  std::vector<std::string> records;
  // Subtracted from each computed position. With a 100-byte prefix the first local header sits at
  // byte 100 but is recorded as offset 0.
  const std::uint64_t base = options.prefix.size();
  for (const ZipFixtureEntry& e : entries) {
    std::string packed = e.compressed ? *e.compressed : compress_for_method(e);
    std::uint32_t crc = e.crc
                            ? *e.crc
                            : static_cast<std::uint32_t>(::crc32_z(
                                  0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
    std::uint64_t usize = e.uncompressed_size ? *e.uncompressed_size : e.data.size();
    std::uint64_t csize = e.compressed_size ? *e.compressed_size : packed.size();
    std::uint16_t flags = e.flags;
    // For method 14, bit 1 tells the reader that the stream ends with a marker, so it has to match
    // what zip_lzma_compress was asked for.
    if (e.method == 14 && e.lzma_end_marker) flags |= 2;
    // Must be taken before the header is appended, while out still ends where this entry begins.
    // After a first stored entry with a one-byte name and two bytes of data, the second gets 30 +
    // 1 + 2 = 33.
    const std::uint64_t offset = e.local_offset ? *e.local_offset : out.size() - base;
    const std::uint16_t needed = options.zip64 ? 45 : 20;

    std::string local_extra;
    if (options.zip64) {
      // ZIP64 extra field: id 1, then 16 bytes for two 64-bit sizes. The uncompressed size comes
      // first here, the reverse of the fixed header fields.
      put16(local_extra, 1);
      put16(local_extra, 16);
      put64(local_extra, usize);
      put64(local_extra, csize);
    }
    put32(out, e.bad_local_signature ? 0x04034b51 : 0x04034b50);
    put16(out, needed);
    put16(out, flags);
    put16(out, e.method);
    put16(out, 0);
    // The DOS date 1 January 1980: day 1 plus month 1 shifted left by five is 33. A zero would
    // name no valid day or month.
    put16(out, 0x21);
    put32(out, crc);
    // All ones sends the reader to the ZIP64 extra field for the real value.
    put32(out, options.zip64 ? 0xffffffff : csize);
    put32(out, options.zip64 ? 0xffffffff : usize);
    put16(out, e.name.size());
    put16(out, local_extra.size());
    out += e.name + local_extra + packed;

    std::string extra;
    if (options.zip64) {
      put16(extra, 1);
      // Three 64-bit values this time, as the central record also carries the local header's
      // offset.
      put16(extra, 24);
      put64(extra, usize);
      put64(extra, csize);
      put64(extra, offset);
    }
    std::string central;
    put32(central, 0x02014b50);
    put16(central, e.made_by);
    put16(central, needed);
    put16(central, flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, options.zip64 ? 0xffffffff : csize);
    put32(central, options.zip64 ? 0xffffffff : usize);
    put16(central, e.name.size());
    put16(central, extra.size());
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // Unix readers look for the mode in the upper half of the external attributes: 0100644 becomes
    // 0x81a40000.
    put32(central, static_cast<std::uint64_t>(e.unix_mode) << 16);
    put32(central, options.zip64 ? 0xffffffff : offset);
    central += e.name + extra;
    records.push_back(std::move(central));
  }
  // Only the directory order changes; each record still carries the offset of its own local
  // header.
  if (options.reverse_central) std::reverse(records.begin(), records.end());
  std::string central;
  for (const std::string& r : records) central += r;
  // Taken before the directory is appended, so it marks the directory's start.
  const std::uint64_t cd_offset = out.size() - base;
  out += central;
  if (options.zip64) {
    const std::uint64_t z_offset = out.size() - base;
    put32(out, 0x06064b50);
    // The record's size without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, cd_offset);
    // The locator comes directly before the ordinary end record, where a reader looks for it to
    // find the ZIP64 record.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count for this disk and then the total, equal in a one-disk archive; all ones defers to
  // the ZIP64 record.
  put16(out, options.zip64 ? 0xffff : entries.size());
  put16(out, options.zip64 ? 0xffff : entries.size());
  put32(out, options.zip64 ? 0xffffffff : central.size());
  put32(out, options.zip64 ? 0xffffffff : cd_offset);
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

}  // namespace tervold::testing
