#include "archive/zip_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "archive/raw_inflate.h"
#include "archive/zip_methods.h"

namespace tervold::archive {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xffff;
constexpr size_t kDirectoryBufferSize = 64 * 1024;

Error invalid(const std::string& reason) { return Error{"invalid Zip archive: " + reason}; }
Error unsupported(const std::string& reason) { return Error{"unsupported Zip archive: " + reason}; }
Error io_error() { return Error{"i/o error"}; }

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly out.size() bytes at offset: false when the source ends first,
// "i/o error" when the source fails.
Result<bool> read_exact(const ReadAt& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  Result<size_t> n = source(offset, out);
  if (!n) return io_error();
  return *n == out.size();
}

// The entry's compressed bytes, a window of the source.
Reader window_reader(ReadAt source, std::uint64_t offset, std::uint64_t length) {
  return [source = std::move(source), offset, length,
          pos = std::uint64_t{0}](std::span<std::uint8_t> out) mutable -> Result<size_t> {
    std::uint64_t want = std::min<std::uint64_t>(out.size(), length - pos);
    if (want == 0) return size_t{0};
    Result<size_t> n = source(offset + pos, out.first(static_cast<size_t>(want)));
    if (!n) return n.error();
    if (*n == 0) return invalid("unexpected end of archive in entry data");
    pos += *n;
    return *n;
  };
}

// Passes data through and, at its end, compares CRC-32 and size with what the
// central directory declares. Producing more than declared fails at once, so
// a lying entry cannot fill the disk.
Reader checked_reader(Reader inner, std::uint32_t expected_crc, std::uint64_t expected_size) {
  return [inner = std::move(inner), expected_crc, expected_size, crc = std::uint32_t{0},
          count = std::uint64_t{0},
          done = false](std::span<std::uint8_t> out) mutable -> Result<size_t> {
    if (done || out.empty()) return size_t{0};
    Result<size_t> n = inner(out);
    if (!n) return n.error();
    if (*n == 0) {
      if (crc != expected_crc || count != expected_size) return Error{"Invalid checksum"};
      done = true;
      return size_t{0};
    }
    crc = crc32_update(crc, out.first(*n));
    count += *n;
    if (count > expected_size) return Error{"Invalid checksum"};
    return *n;
  };
}

// Where an entry's local record lies; problem says why it is not where the
// central directory puts it.
struct LocalRecord {
  std::uint64_t header_pos = 0;
  std::uint64_t data_pos = 0;
  std::optional<Error> problem;
};

}  // namespace

struct ZipArchive::State {
  ReadAt source;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::uint64_t shift = 0;     // bytes prepended to the archive (self-extractors)
  std::uint64_t cd_start = 0;  // absolute
  std::uint64_t cd_end = 0;    // absolute
  // The central directory and the end records after it, up to the end of the
  // end record: no entry may lie there.
  std::uint64_t records_end = 0;  // absolute
  std::uint64_t archive_end = 0;  // past the end record's comment, absolute
  std::uint64_t total_size = 0;   // declared uncompressed sizes, saturated
  std::uint64_t next_index = 0;
  std::uint64_t next_pos = 0;  // absolute position of entry next_index's record
  // A window of the central directory, so records are read without a read
  // per field and without holding the directory whole.
  std::vector<std::uint8_t> buf;
  std::uint64_t buf_pos = 0;  // absolute position of buf[0]
  size_t buf_len = 0;

  // Copies the directory bytes at pos into out; the record must lie inside the
  // directory.
  Result<void> directory_bytes(std::uint64_t pos, std::span<std::uint8_t> out) {
    if (pos > cd_end || out.size() > cd_end - pos) {
      return invalid("central directory ends inside an entry record");
    }
    while (!out.empty()) {
      if (pos < buf_pos || pos >= buf_pos + buf_len) {
        buf.resize(kDirectoryBufferSize);
        size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), cd_end - pos));
        Result<size_t> n = source(pos, std::span(buf.data(), want));
        if (!n) return io_error();
        if (*n == 0) return invalid("central directory runs past the end of the archive");
        buf_pos = pos;
        buf_len = *n;
      }
      size_t at = static_cast<size_t>(pos - buf_pos);
      size_t take = std::min(out.size(), buf_len - at);
      std::copy_n(buf.data() + at, take, out.data());
      out = out.subspan(take);
      pos += take;
    }
    return {};
  }

  // Fails only when the source does ("i/o error").
  Result<LocalRecord> local_record(const ZipEntry& entry) const {
    LocalRecord record;
    record.header_pos = entry.local_header_offset + shift;
    if (record.header_pos < entry.local_header_offset || record.header_pos > size) {
      record.problem = invalid("Invalid local file header");
      return record;
    }
    std::array<std::uint8_t, kLocalHeaderSize> h;
    Result<bool> got = read_exact(source, record.header_pos, h);
    if (!got) return got.error();
    if (!*got || le32(h.data()) != kLocalHeaderSig) {
      record.problem = invalid("Invalid local file header");
      return record;
    }
    record.data_pos =
        record.header_pos + kLocalHeaderSize + le16(h.data() + 26) + le16(h.data() + 28);
    if (record.data_pos > size || entry.compressed_size > size - record.data_pos) {
      record.problem = invalid("entry data runs past the end of the archive");
    }
    return record;
  }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : s_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::uint64_t ZipArchive::entry_count() const { return s_->count; }

std::uint64_t ZipArchive::total_uncompressed_size() const { return s_->total_size; }

std::uint64_t ZipArchive::archive_end() const { return s_->archive_end; }

Result<void> ZipArchive::check_layout() {
  State& s = *s_;
  // [header, end of data) of every entry whose local record is in place; one
  // that is not fails when it is opened, after the entries before it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (std::uint64_t i = 0; i < s.count; ++i) {
    Result<ZipEntry> e = entry(i);
    if (!e) return e.error();
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - s.total_size;
    s.total_size += std::min(e->uncompressed_size, room);
    Result<LocalRecord> local = s.local_record(*e);
    if (!local) return local.error();
    if (local->problem) continue;
    spans.emplace_back(local->header_pos, local->data_pos + e->compressed_size);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].first < spans[i - 1].second) return invalid("entries overlap");
    if (spans[i].first < s.records_end && spans[i].second > s.cd_start) {
      return invalid("entry overlaps the central directory");
    }
  }
  s.next_index = 0;
  s.next_pos = s.cd_start;
  return {};
}

Result<ZipArchive> ZipArchive::open(ReadAt source, std::uint64_t size) {
  if (size < kEndSize) return invalid("file too small to hold an end of central directory");

  // The end record sits before a comment of up to 64 KiB. A record whose
  // comment ends exactly at the end of the file wins over one found nearer
  // the end inside a comment; failing that, the nearest whose comment fits.
  size_t tail_len = static_cast<size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
  std::uint64_t tail_pos = size - tail_len;
  std::vector<std::uint8_t> tail(tail_len);
  Result<bool> got = read_exact(source, tail_pos, tail);
  if (!got) return got.error();
  if (!*got) return io_error();
  std::uint64_t end_pos = 0;
  bool found = false;
  for (bool exact : {true, false}) {
    for (size_t i = tail_len - kEndSize + 1; !found && i-- > 0;) {
      const std::uint8_t* p = tail.data() + i;
      size_t record_end = i + kEndSize + le16(p + 20);
      if (le32(p) == kEndSig && (exact ? record_end == tail_len : record_end <= tail_len)) {
        end_pos = tail_pos + i;
        found = true;
      }
    }
  }
  if (!found) return invalid("could not find central directory end");
  const std::uint8_t* e = tail.data() + (end_pos - tail_pos);
  std::uint32_t disk = le16(e + 4);
  std::uint32_t cd_disk = le16(e + 6);
  std::uint64_t count = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12);
  std::uint64_t cd_offset = le32(e + 16);
  std::uint64_t records_end = end_pos;  // where the central directory should stop

  // A ZIP64 locator right before the end record points at the ZIP64 end record.
  if (end_pos >= kZip64LocatorSize) {
    std::array<std::uint8_t, kZip64LocatorSize> loc;
    std::uint64_t loc_pos = end_pos - kZip64LocatorSize;
    Result<bool> ok = read_exact(source, loc_pos, loc);
    if (!ok) return ok.error();
    if (*ok && le32(loc.data()) == kZip64LocatorSig) {
      std::array<std::uint8_t, kZip64EndSize> z;
      std::uint64_t z_pos = le64(loc.data() + 8);
      bool z_found = false;
      // Where it says, or right before the locator when bytes were prepended.
      for (std::uint64_t candidate :
           {z_pos, loc_pos >= kZip64EndSize ? loc_pos - kZip64EndSize : loc_pos}) {
        if (candidate > loc_pos || loc_pos - candidate < kZip64EndSize) continue;
        Result<bool> zok = read_exact(source, candidate, z);
        if (!zok) return zok.error();
        if (*zok && le32(z.data()) == kZip64EndSig) {
          z_pos = candidate;
          z_found = true;
          break;
        }
      }
      if (!z_found) return invalid("could not find ZIP64 end of central directory record");
      disk = le32(z.data() + 16);
      cd_disk = le32(z.data() + 20);
      count = le64(z.data() + 32);
      cd_size = le64(z.data() + 40);
      cd_offset = le64(z.data() + 48);
      records_end = z_pos;
    }
  }
  if (disk != 0 || cd_disk != 0) return unsupported("multi-disk archives are not supported");
  if (cd_size > records_end) return invalid("central directory size exceeds the archive");
  if (count > cd_size / kCentralHeaderSize) {
    return invalid("entry count does not fit the central directory");
  }

  auto state = std::make_unique<State>();
  state->source = std::move(source);
  state->size = size;
  state->count = count;
  // Bytes before the archive proper (a self-extracting stub) move every
  // offset; the directory is then found right before its end record.
  std::uint64_t expected_start = records_end - cd_size;
  std::uint64_t shift = 0;
  if (cd_offset > expected_start) return invalid("central directory offset past its end record");
  if (cd_offset != expected_start && count > 0) {
    std::array<std::uint8_t, 4> sig;
    Result<bool> ok = read_exact(state->source, cd_offset, sig);
    if (!ok) return ok.error();
    if (!*ok || le32(sig.data()) != kCentralHeaderSig) shift = expected_start - cd_offset;
  }
  state->shift = shift;
  state->cd_start = cd_offset + shift;
  state->cd_end = state->cd_start + cd_size;
  state->records_end = end_pos + kEndSize;
  state->archive_end = end_pos + kEndSize + le16(e + 20);
  state->next_pos = state->cd_start;
  ZipArchive archive(std::move(state));
  if (Result<void> r = archive.check_layout(); !r) return r.error();
  return archive;
}

Result<ZipEntry> ZipArchive::entry(std::uint64_t i) {
  State& s = *s_;
  if (i >= s.count) return invalid("entry index out of range");
  if (i < s.next_index) {
    s.next_index = 0;
    s.next_pos = s.cd_start;
  }
  for (;;) {
    std::array<std::uint8_t, kCentralHeaderSize> h;
    if (Result<void> r = s.directory_bytes(s.next_pos, h); !r) return r.error();
    if (le32(h.data()) != kCentralHeaderSig) return invalid("invalid central directory header");
    std::uint16_t name_len = le16(h.data() + 28);
    std::uint16_t extra_len = le16(h.data() + 30);
    std::uint16_t comment_len = le16(h.data() + 32);
    std::uint64_t record_len = kCentralHeaderSize + name_len + extra_len + comment_len;
    if (s.next_index < i) {
      if (record_len > s.cd_end - s.next_pos) {
        return invalid("central directory ends inside an entry record");
      }
      s.next_pos += record_len;
      ++s.next_index;
      continue;
    }

    ZipEntry entry;
    entry.version_made_by = le16(h.data() + 4);
    entry.flags = le16(h.data() + 8);
    entry.method = le16(h.data() + 10);
    entry.crc32 = le32(h.data() + 16);
    entry.compressed_size = le32(h.data() + 20);
    entry.uncompressed_size = le32(h.data() + 24);
    std::uint32_t start_disk = le16(h.data() + 34);
    entry.external_attributes = le32(h.data() + 38);
    entry.local_header_offset = le32(h.data() + 42);
    entry.raw_name.resize(name_len);
    std::vector<std::uint8_t> extra(extra_len);
    std::uint64_t pos = s.next_pos + kCentralHeaderSize;
    if (Result<void> r = s.directory_bytes(
            pos, std::span(reinterpret_cast<std::uint8_t*>(entry.raw_name.data()), name_len));
        !r) {
      return r.error();
    }
    if (Result<void> r = s.directory_bytes(pos + name_len, extra); !r) return r.error();
    if (comment_len > s.cd_end - (pos + name_len + extra_len)) {
      return invalid("central directory ends inside an entry record");
    }

    // Saturated fields are carried in the ZIP64 extra field, in this order.
    bool need_usize = entry.uncompressed_size == 0xffffffff;
    bool need_csize = entry.compressed_size == 0xffffffff;
    bool need_offset = entry.local_header_offset == 0xffffffff;
    bool need_disk = start_disk == 0xffff;
    for (size_t at = 0; at + 4 <= extra.size();) {
      std::uint16_t id = le16(extra.data() + at);
      std::uint16_t len = le16(extra.data() + at + 2);
      if (at + 4 + len > extra.size()) break;
      if (id == 0x0001) {
        const std::uint8_t* f = extra.data() + at + 4;
        size_t left = len;
        auto take64 = [&](std::uint64_t& field) {
          if (left < 8) return false;
          field = le64(f);
          f += 8;
          left -= 8;
          return true;
        };
        if ((need_usize && !take64(entry.uncompressed_size)) ||
            (need_csize && !take64(entry.compressed_size)) ||
            (need_offset && !take64(entry.local_header_offset))) {
          return invalid("ZIP64 extra field too short");
        }
        if (need_disk) {
          if (left < 4) return invalid("ZIP64 extra field too short");
          start_disk = le32(f);
        }
        need_usize = need_csize = need_offset = need_disk = false;
        break;
      }
      at += 4 + len;
    }
    if (need_usize || need_csize || need_offset) return invalid("missing ZIP64 extra field");
    if (start_disk != 0 && start_disk != 0xffff) {
      return unsupported("multi-disk archives are not supported");
    }

    s.next_pos += record_len;
    ++s.next_index;
    return entry;
  }
}

Result<Reader> ZipArchive::open_entry(const ZipEntry& entry) const {
  const State& s = *s_;
  if (entry.encrypted()) return unsupported("Password required to decrypt file");

  Result<LocalRecord> local = s.local_record(entry);
  if (!local) return local.error();
  if (local->problem) return *local->problem;

  Result<Reader> decoder = open_method_decoder(
      entry.method, entry.flags, window_reader(s.source, local->data_pos, entry.compressed_size),
      entry.compressed_size, entry.uncompressed_size);
  if (!decoder) return decoder.error();
  return checked_reader(std::move(*decoder), entry.crc32, entry.uncompressed_size);
}

Result<void> ZipArchive::check_local_header(const ZipEntry& entry) const {
  const State& s = *s_;
  // The header and the name in one read: a JAR is checked entry by entry,
  // and an archive of many small entries is mostly headers.
  const std::uint64_t header_pos = entry.local_header_offset + s.shift;
  std::vector<std::uint8_t> h(kLocalHeaderSize + entry.raw_name.size());
  if (header_pos < entry.local_header_offset || header_pos > s.size) {
    return invalid("Invalid local file header");
  }
  Result<size_t> n = s.source(header_pos, h);
  if (!n) return io_error();
  if (*n < kLocalHeaderSize || le32(h.data()) != kLocalHeaderSig) {
    return invalid("Invalid local file header");
  }
  if (*n < h.size() || le16(h.data() + 8) != entry.method ||
      le16(h.data() + 26) != entry.raw_name.size() ||
      !std::equal(entry.raw_name.begin(), entry.raw_name.end(), h.begin() + kLocalHeaderSize,
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return invalid("local file header does not match its central record");
  }
  return {};
}

Result<size_t> ZipArchive::read_compressed_head(const ZipEntry& entry,
                                                std::span<std::uint8_t> out) const {
  const State& s = *s_;
  Result<LocalRecord> local = s.local_record(entry);
  if (!local) return local.error();
  if (local->problem) return *local->problem;
  out = out.first(static_cast<size_t>(std::min<std::uint64_t>(out.size(), entry.compressed_size)));
  Result<bool> got = read_exact(s.source, local->data_pos, out);
  if (!got) return got.error();
  if (!*got) return invalid("unexpected end of archive in entry data");
  return out.size();
}

}  // namespace tervold::archive
