#pragma once

// A streaming tar reader: ustar, GNU and pax headers, GNU long names and long
// links, base-256 numbers, and sparse files (old GNU 'S' entries with their
// extension headers, pax GNU.sparse 0.0, 0.1 and 1.0). The archive ends at the
// first all-zero header block. An entry's data is read piecewise, never held
// whole; pax and GNU long-name records are consumed here and only feed the
// header of the entry that follows them.
//
// Memory stays bounded whatever the archive: one record of at most 1 MiB is
// held at a time, a per-file pax header replaces one still pending instead of
// adding to it, and the global pax records live in one keyed map whose keys
// and values together may not pass 1 MiB.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/stream.h"
#include "base/result.h"

namespace tervold::archive {

inline constexpr std::string_view kTarChecksumMismatch = "archive header checksum mismatch";
inline constexpr std::string_view kTarTruncated = "unexpected end of tar archive";
inline constexpr std::string_view kTarGlobalPaxTooLarge = "archive global header records too large";

// Header type flags the extraction tells apart.
inline constexpr char kTarRegular = '0';
inline constexpr char kTarRegularOld = '\0';
inline constexpr char kTarHardLink = '1';
inline constexpr char kTarSymlink = '2';
inline constexpr char kTarDirectory = '5';
inline constexpr char kTarGnuSparse = 'S';

struct TarEntry {
  std::string path;       // as stored, after long-name and pax records
  std::string link_name;  // hard or symbolic link target, same sources
  char type = kTarRegular;
  std::uint32_t mode = 0;    // permission and set-id bits of the header
  std::int64_t mtime = 0;    // seconds since 1970; fractions of pax times dropped
  std::uint64_t size = 0;    // bytes of content; for a sparse file its full length
  bool posix_ustar = false;  // the header carries the POSIX "ustar\0" "00" magic
  bool sparse = false;
};

// One piece of an entry's content: size bytes of data written to the front of
// the caller's buffer, or (hole) size zero bytes that were not stored.
struct TarChunk {
  std::uint64_t size = 0;
  bool hole = false;
};

struct TarOptions {
  // Also take the end of the source as the end of the archive when it comes
  // where the next header would start, with no long name or per-file pax
  // header waiting for its entry. Only for a source that proves itself whole,
  // such as a gzip file whose last member has been checked against its CRC
  // and length: elsewhere a missing end-of-archive block means a truncated
  // archive.
  bool source_end_ends_archive = false;
};

// Not thread-safe. After an error the reader must not be used again.
class TarReader {
 public:
  explicit TarReader(Reader source, TarOptions options = {});
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // Skips what is left of the current entry and reads the next header.
  // Returns nullptr at the end-of-archive block (or where TarOptions lets the
  // source's end stand for it); a source that ends before it is an error.
  // The entry stays valid until the next call.
  Result<const TarEntry*> next();

  // The current entry's content in order. A chunk of size 0 means its end; a
  // source that ends before the announced size is an error.
  Result<TarChunk> read_chunk(std::span<std::uint8_t> out);

  // Like read_chunk, with holes written out as zeros.
  Result<size_t> read(std::span<std::uint8_t> out);

 private:
  struct Segment {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  using PaxRecords = std::vector<std::pair<std::string, std::string>>;
  // What extension headers have said about the entry still to come.
  struct Pending {
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    PaxRecords pax;  // in order: sparse maps repeat their keys
    bool any = false;
  };

  Result<bool> fill();
  Result<void> read_exact(std::uint8_t* dst, size_t n);
  Result<size_t> read_stored(std::uint8_t* dst, size_t n);
  Result<void> skip(std::uint64_t n);
  Result<std::string> read_record(std::uint64_t size);

  // The steps of next(): one header block, an extension header's records,
  // and the entry a plain header describes with its sparse map.
  Result<bool> read_header_block(std::uint8_t* block);
  Result<void> read_extension(char type, std::uint64_t size);
  Result<void> merge_global_pax(PaxRecords records);
  std::optional<std::string_view> pax_value(std::string_view key) const;
  Result<void> read_entry(const std::uint8_t* block, std::uint64_t header_size);
  Result<void> read_old_gnu_sparse_map(const std::uint8_t* block, TarEntry& e);
  Result<void> read_pax_sparse_map(TarEntry& e);
  Result<void> read_sparse_map_v1();
  Result<void> check_sparse_map(const TarEntry& e) const;

  Result<TarChunk> read_piece(std::span<std::uint8_t> out, std::uint64_t max_hole);

  Reader source_;
  TarOptions options_;
  std::vector<std::uint8_t> buf_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;

  bool at_end_ = false;
  TarEntry entry_;
  std::uint64_t stored_left_ = 0;  // entry bytes still in the archive
  std::uint64_t padding_ = 0;      // zero bytes after them up to the block end
  std::vector<Segment> segments_;  // where stored data lands in the content
  size_t segment_ = 0;
  std::uint64_t content_pos_ = 0;

  Pending pending_;
  std::map<std::string, std::string, std::less<>> global_pax_;
  size_t global_pax_bytes_ = 0;  // keys and values together
};

}  // namespace tervold::archive
