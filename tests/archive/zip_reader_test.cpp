#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "archive/zip_methods.h"
#include "archive/zip_path.h"
#include "support/zip_fixture.h"

namespace tervold::archive {
namespace {

using testing::make_zip;
using testing::ZipFixtureEntry;
using testing::ZipFixtureOptions;

ReadAt memory_source(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<size_t> {
    if (offset >= bytes.size()) return size_t{0};
    size_t n = std::min<size_t>(out.size(), bytes.size() - offset);
    std::memcpy(out.data(), bytes.data() + offset, n);
    return n;
  };
}

// Text with repeats (so every method really compresses) and noise (so the
// decoders cross their buffer boundaries many times).
std::string sample_data(size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    if (rng() % 3 == 0) {
      for (int i = 0; i < 64; ++i) s.push_back(static_cast<char>(rng()));
    } else {
      s += "class java/lang/Object method " + std::to_string(rng() % 50) + "\n";
    }
  }
  s.resize(size);
  return s;
}

// Reads the whole entry through buffers of a size that does not divide the
// decoders' own, so partial reads are exercised.
Result<std::string> read_all(Reader& r) {
  std::string out;
  std::vector<std::uint8_t> buf(7919);
  for (;;) {
    Result<size_t> n = r(buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// Every entry's data in order, or the first error met anywhere.
Result<std::vector<std::string>> read_archive(const std::string& bytes) {
  Result<ZipArchive> zip = ZipArchive::open(memory_source(bytes), bytes.size());
  if (!zip) return zip.error();
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
    Result<ZipEntry> e = zip->entry(i);
    if (!e) return e.error();
    Result<Reader> r = zip->open_entry(*e);
    if (!r) return r.error();
    Result<std::string> data = read_all(*r);
    if (!data) return data.error();
    out.push_back(std::move(*data));
  }
  return out;
}

std::string first_error(const std::string& bytes) {
  Result<std::vector<std::string>> r = read_archive(bytes);
  return r ? std::string("(no error)") : r.error().message;
}

struct MethodCase {
  const char* label;
  std::uint16_t method;
  bool lzma_end_marker;
  size_t size;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.label; }

class ZipMethodTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ZipMethodTest, DecodesAndChecksEntries) {
  const MethodCase& c = GetParam();
  std::string data = sample_data(c.size, c.method);
  ZipFixtureEntry e{.name = "top/lib/modules", .data = data, .method = c.method};
  e.lzma_end_marker = c.lzma_end_marker;
  ZipFixtureEntry small{.name = "top/release", .data = "JAVA_VERSION=\"25\"\n", .method = c.method};
  small.lzma_end_marker = c.lzma_end_marker;
  std::string zip = make_zip({e, small});
  if (c.method != kMethodStored && c.size > 0) {
    ASSERT_LT(zip.size(), data.size()) << "fixture did not compress";
  }

  Result<std::vector<std::string>> got = read_archive(zip);
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE((*got)[0] == data);
  EXPECT_EQ((*got)[1], "JAVA_VERSION=\"25\"\n");

  // The same entry with one bit of its data changed in the declared CRC.
  e.crc = static_cast<std::uint32_t>(
              ::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())) ^
          1u;
  EXPECT_EQ(first_error(make_zip({e})), "Invalid checksum");
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodTest,
                         ::testing::Values(MethodCase{"stored", kMethodStored, false, 300000},
                                           MethodCase{"deflate", kMethodDeflate, false, 300000},
                                           MethodCase{"deflate_empty", kMethodDeflate, false, 0},
                                           MethodCase{"bzip2", kMethodBzip2, false, 300000},
                                           MethodCase{"lzma_end_marker", kMethodLzma, true, 300000},
                                           MethodCase{"lzma_known_size", kMethodLzma, false,
                                                      300000},
                                           MethodCase{"lzma_empty", kMethodLzma, true, 0},
                                           MethodCase{"zstd", kMethodZstd, false, 300000},
                                           MethodCase{"zstd_empty", kMethodZstd, false, 0},
                                           MethodCase{"xz", kMethodXz, false, 300000}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(ZipMethods, DamagedStreamsFailWithTheirDecodersText) {
  // Given each method's stream cut in half or with bytes overwritten in the
  // middle; then reading fails (never a silent short file).
  struct Case {
    std::uint16_t method;
    const char* truncated;
  };
  const Case cases[] = {{kMethodDeflate, "corrupt deflate stream"},
                        {kMethodBzip2, "corrupt bzip2 stream"},
                        {kMethodLzma, "corrupt lzma stream"},
                        {kMethodZstd, "corrupt zstd stream"},
                        {kMethodXz, "corrupt xz stream"}};
  std::string data = sample_data(200000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ZipFixtureEntry e{.name = "a", .data = data, .method = c.method};
    std::string packed = testing::compress_for_method(e);
    e.compressed = packed.substr(0, packed.size() / 2);
    EXPECT_EQ(first_error(make_zip({e})), c.truncated);

    std::string garbled = packed;
    for (size_t i = packed.size() / 3; i < packed.size() / 3 + 64; ++i) garbled[i] ^= 0x5a;
    e.compressed = garbled;
    std::string err = first_error(make_zip({e}));
    EXPECT_TRUE(err == c.truncated || err == "Invalid checksum") << err;
  }
}

TEST(ZipMethods, LzmaWithoutEndMarkerStopsAtDeclaredSize) {
  // A stream without the end marker and without flag bit 1 ends at the
  // central directory's size; declaring it bigger makes the decoder run out.
  std::string data = sample_data(50000, 3);
  ZipFixtureEntry e{.name = "a", .data = data, .method = kMethodLzma, .lzma_end_marker = false};
  ASSERT_EQ(read_archive(make_zip({e}))->at(0), data);
  e.uncompressed_size = data.size() + 10;
  EXPECT_NE(first_error(make_zip({e})), "(no error)");

  // Some writers end the stream with the marker but leave bit 1 clear: the
  // marker right at the declared size is accepted.
  ZipFixtureEntry marked{.name = "a", .data = data, .method = kMethodLzma};
  ZipFixtureEntry unflagged{
      .name = "a", .data = data, .method = kMethodLzma, .lzma_end_marker = false};
  unflagged.compressed = testing::compress_for_method(marked);
  Result<std::vector<std::string>> got = read_archive(make_zip({unflagged}));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_TRUE(got->at(0) == data);
}

TEST(ZipMethods, SizeDifferentFromCentralDirectoryIsInvalidChecksum) {
  for (std::uint16_t method : {kMethodStored, kMethodDeflate, kMethodZstd}) {
    for (std::uint64_t declared : {std::uint64_t{999}, std::uint64_t{1001}}) {
      SCOPED_TRACE(std::to_string(method) + " declared " + std::to_string(declared));
      ZipFixtureEntry e{.name = "a", .data = std::string(1000, 'x'), .method = method};
      e.uncompressed_size = declared;
      EXPECT_EQ(first_error(make_zip({e})), "Invalid checksum");
    }
  }
}

TEST(ZipReader, ErrorsInTheOrderEncryptionLocalHeaderMethod) {
  struct Case {
    const char* label;
    ZipFixtureEntry entry;
    const char* error;
  };
  const Case cases[] = {
      {"encrypted",
       {.name = "a", .data = "x", .flags = 1},
       "unsupported Zip archive: Password required to decrypt file"},
      {"encrypted with bad header",
       {.name = "a", .data = "x", .flags = 1, .bad_local_signature = true},
       "unsupported Zip archive: Password required to decrypt file"},
      {"bad local header",
       {.name = "a", .data = "x", .bad_local_signature = true},
       "invalid Zip archive: Invalid local file header"},
      {"bad header and method",
       {.name = "a", .data = "x", .method = 7, .bad_local_signature = true},
       "invalid Zip archive: Invalid local file header"},
      {"shrink",
       {.name = "a", .data = "x", .method = 1},
       "unsupported Zip archive: Compression method not supported"},
      {"implode",
       {.name = "a", .data = "x", .method = 6},
       "unsupported Zip archive: Compression method not supported"},
      {"aes",
       {.name = "a", .data = "x", .method = 99},
       "unsupported Zip archive: Compression method not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A good first entry shows the error is the second entry's own.
    EXPECT_EQ(first_error(make_zip({{.name = "ok", .data = "fine"}, c.entry})), c.error);
  }
}

TEST(ZipReader, StructuralDamage) {
  std::string good = make_zip({{.name = "top/a", .data = "alpha"}, {.name = "top/b", .data = "b"}});
  size_t end = good.size() - 22;
  auto patched = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* label;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty file", "", "invalid Zip archive: file too small to hold an end of central directory"},
      {"not a zip", std::string(5000, 'z'),
       "invalid Zip archive: could not find central directory end"},
      {"truncated", good.substr(0, good.size() - 10),
       "invalid Zip archive: could not find central directory end"},
      {"cut in the middle", good.substr(0, good.size() / 2),
       "invalid Zip archive: could not find central directory end"},
      {"count larger than directory", patched(end + 8, std::string("\xff\x0f\xff\x0f", 4)),
       "invalid Zip archive: entry count does not fit the central directory"},
      {"directory size past start", patched(end + 12, std::string("\xff\xff\x00\x00", 4)),
       "invalid Zip archive: central directory size exceeds the archive"},
      {"multi-disk", patched(end + 4, std::string("\x01\x00", 2)),
       "unsupported Zip archive: multi-disk archives are not supported"},
      {"name runs past directory",
       patched(end - 2 * (46 + 5) + 28 + 46 + 5, std::string("\xff\x00", 2)),
       "invalid Zip archive: central directory ends inside an entry record"},
      {"bad central header", patched(end - 46 - 5, "PK\x01\x03"),
       "invalid Zip archive: invalid central directory header"},
      {"local offset past end", patched(end - 5 - 4, std::string("\xff\xff\x00\x00", 4)),
       "invalid Zip archive: Invalid local file header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(first_error(c.bytes), c.error);
  }
}

TEST(ZipReader, EmptyArchiveHasNoEntries) {
  std::string zip = make_zip({});
  Result<ZipArchive> a = ZipArchive::open(memory_source(zip), zip.size());
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->entry_count(), 0u);
}

TEST(ZipReader, Zip64RecordsPrefixAndComment) {
  // Given ZIP64 extra fields and end records, bytes prepended (a stub) and an
  // archive comment that itself contains an end signature.
  std::string data = sample_data(100000, 9);
  std::vector<ZipFixtureEntry> entries = {{.name = "top/", .data = ""},
                                          {.name = "top/a", .data = data, .method = kMethodDeflate},
                                          {.name = "top/b", .data = "bee"}};
  // A whole end record (no comment of its own, 9 entries) inside the comment.
  const std::string fake_end = std::string("PK\x05\x06", 4) + std::string(4, '\0') +
                               std::string("\x09\x00\x09\x00", 4) + std::string(10, '\0');
  for (ZipFixtureOptions o : {ZipFixtureOptions{.zip64 = true},
                              ZipFixtureOptions{.zip64 = true, .prefix = "#!/bin/sh stub\n"},
                              ZipFixtureOptions{.prefix = std::string(4096, 'S'),
                              .comment = "note " + fake_end + " end"}}) {
    SCOPED_TRACE(o.prefix.size());
    std::string zip = make_zip(entries, o);
    Result<ZipArchive> a = ZipArchive::open(memory_source(zip), zip.size());
    ASSERT_TRUE(a.ok()) << a.error().message;
    ASSERT_EQ(a->entry_count(), 3u);
    Result<ZipEntry> e = a->entry(1);
    ASSERT_TRUE(e.ok()) << e.error().message;
    EXPECT_EQ(e->raw_name, "top/a");
    EXPECT_EQ(e->uncompressed_size, data.size());
    Result<std::vector<std::string>> got = read_archive(zip);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_TRUE(got->at(1) == data);
    EXPECT_EQ(got->at(2), "bee");
  }
}

// Given an archive whose first local header is changed field by field, the
// check of that header against its central record finds each change; the
// archive's end is where its end record's comment ends, whatever follows.
TEST(ZipReader, LocalHeadersAgainstTheirCentralRecordsAndTheArchivesEnd) {
  const std::vector<ZipFixtureEntry> entries = {
      {.name = "META-INF/MANIFEST.MF", .data = "Main-Class: M\r\n", .method = kMethodDeflate},
      {.name = "b", .data = "bee"}};
  auto patched = [](std::string zip, size_t at, char value) {
    zip[at] = value;
    return zip;
  };
  for (const ZipFixtureOptions& o : {ZipFixtureOptions{}, ZipFixtureOptions{.zip64 = true},
                                     ZipFixtureOptions{.prefix = "stub", .comment = "note"}}) {
    const std::string zip = make_zip(entries, o);
    const size_t h = o.prefix.size();  // the first local header
    struct Case {
      const char* what;
      std::string bytes;
      std::string error;  // empty: matches
    };
    const std::string mismatch =
        "invalid Zip archive: local file header does not match its "
        "central record";
    const Case cases[] = {
        {"as written", zip, ""},
        {"signature", patched(zip, h + 3, '\x09'),
         "invalid Zip archive: Invalid local file header"},
        {"method", patched(zip, h + 8, 0), mismatch},
        {"name length", patched(zip, h + 26, 19), mismatch},
        {"a letter of the name", patched(zip, h + 30 + 9, 'm'), mismatch},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", prefix " + std::to_string(o.prefix.size()));
      Result<ZipArchive> a = ZipArchive::open(memory_source(c.bytes), c.bytes.size());
      ASSERT_TRUE(a.ok()) << a.error().message;
      EXPECT_EQ(a->archive_end(), c.bytes.size());
      Result<ZipEntry> e = a->entry(0);
      ASSERT_TRUE(e.ok());
      Result<void> checked = a->check_local_header(*e);
      EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.error);
      Result<ZipEntry> second = a->entry(1);
      ASSERT_TRUE(second.ok());
      EXPECT_TRUE(a->check_local_header(*second).ok());
    }
    // Bytes after the end record are not the archive's.
    const std::string longer = zip + "appended";
    Result<ZipArchive> a = ZipArchive::open(memory_source(longer), longer.size());
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a->archive_end(), zip.size());
  }
}

TEST(ZipReader, Zip64ExtraFieldMissingIsInvalid) {
  std::string zip = make_zip({{.name = "a", .data = "x"}}, {.zip64 = true});
  // Rename the extra field's id so the saturated sizes have no source.
  size_t cd = zip.find(std::string("PK\x01\x02", 4));
  zip[cd + 46 + 1] = '\x09';
  EXPECT_EQ(first_error(zip), "invalid Zip archive: missing ZIP64 extra field");
}

TEST(ZipReader, EntriesInAnyOrderAndManyOfThem) {
  // More entries than one directory buffer holds, read forwards, then back.
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({.name = "top/dir/file-" + std::to_string(i), .data = std::to_string(i)});
  }
  std::string zip = make_zip(entries);
  Result<ZipArchive> a = ZipArchive::open(memory_source(zip), zip.size());
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->entry_count(), 3000u);
  for (std::uint64_t i : {0ull, 1ull, 2999ull, 5ull, 1500ull, 1500ull, 0ull}) {
    Result<ZipEntry> e = a->entry(i);
    ASSERT_TRUE(e.ok()) << e.error().message;
    EXPECT_EQ(e->raw_name, "top/dir/file-" + std::to_string(i));
    Result<Reader> r = a->open_entry(*e);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*read_all(*r), std::to_string(i));
  }
  EXPECT_FALSE(a->entry(3000).ok());
}

TEST(ZipReader, EntriesSharingBytesAreRefusedAtOpen) {
  // Given central records that point into one another's local records: a
  // byte of the archive may belong to one entry only, or a small archive
  // could unpack to any size by naming the same data again and again.
  const std::string data = sample_data(5000);
  const ZipFixtureEntry a{.name = "top/a", .data = data, .method = kMethodDeflate};
  auto same_data_as_a = [&](std::string name) {
    return ZipFixtureEntry{
        .name = std::move(name), .data = data, .method = kMethodDeflate, .local_offset = 0};
  };
  std::vector<ZipFixtureEntry> sixteen = {a};
  for (int i = 1; i < 16; ++i) sixteen.push_back(same_data_as_a("top/copy-" + std::to_string(i)));
  // A whole local record of a stored entry, hidden in the data of another.
  const ZipFixtureEntry inner{.name = "top/i", .data = "inner"};
  const ZipFixtureEntry outer{.name = "top/o", .data = make_zip({inner}).substr(0, 30 + 5 + 5)};
  ZipFixtureEntry nested = inner;
  nested.local_offset = 30 + outer.name.size();

  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    ZipFixtureOptions options;
    const char* error;
  };
  const Case cases[] = {
      {"two records, one local record", {a, same_data_as_a("top/b")}, {}, "entries overlap"},
      {"the same in ZIP64 records",
       {a, same_data_as_a("top/b")},
       {.zip64 = true},
       "entries overlap"},
      {"the same after a stub",
       {a, same_data_as_a("top/b")},
       {.prefix = "#!/bin/sh stub\n"},
       "entries overlap"},
      {"sixteen records, one local record", sixteen, {}, "entries overlap"},
      {"local record inside another's data", {outer, nested}, {}, "entries overlap"},
      {"data runs into the next local header",
       {{.name = "top/a", .data = "alpha", .compressed_size = 5 + 10},
        {.name = "top/b", .data = "b"}},
       {},
       "entries overlap"},
      {"data runs into the central directory",
       {{.name = "top/a", .data = "alpha"},
        {.name = "top/b", .data = "b", .compressed_size = 1 + 10}},
       {},
       "entry overlaps the central directory"},
      {"central records in reverse order",
       {a, {.name = "top/b", .data = "bee"}},
       {.reverse_central = true},
       nullptr},
      {"stub and ZIP64 records",
       {a, {.name = "top/b", .data = "bee"}},
       {.zip64 = true, .prefix = "#!/bin/sh stub\n"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = make_zip(c.entries, c.options);
    Result<ZipArchive> opened = ZipArchive::open(memory_source(zip), zip.size());
    if (c.error != nullptr) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message, std::string("invalid Zip archive: ") + c.error);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    Result<std::vector<std::string>> got = read_archive(zip);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(std::count(got->begin(), got->end(), data), 1);
  }
}

TEST(ZipReader, DeclaredSizesAddUpWithoutWrapping) {
  struct Case {
    const char* label;
    std::vector<std::uint64_t> declared;
    std::uint64_t total;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"none", {}, 0},
      {"small", {5000, 3, 0}, 5003},
      {"past 4 GiB", {0xffffffffull, 0xffffffffull}, 0x1fffffffeull},
      {"past 2^64", {1ull << 63, 1ull << 63}, max},
      {"largest", {max, 1}, max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ZipFixtureEntry> entries;
    for (std::uint64_t size : c.declared) {
      entries.push_back({.name = "e" + std::to_string(entries.size()), .uncompressed_size = size});
    }
    const std::string zip = make_zip(entries, {.zip64 = true});
    Result<ZipArchive> a = ZipArchive::open(memory_source(zip), zip.size());
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a->total_uncompressed_size(), c.total);
  }
}

TEST(ZipReader, ReadFailuresWhileParsingAreIoErrors) {
  std::string zip = make_zip({{.name = "top/a", .data = "alpha"}});
  // A source that fails past a given offset: first at the end records, then
  // at the local header.
  for (std::uint64_t fail_from : {std::uint64_t{0}, std::uint64_t{1}}) {
    SCOPED_TRACE(fail_from);
    bool failing = false;
    ReadAt flaky = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<size_t> {
      if (failing || (fail_from == 0)) return Error{"Input/output error (os error 5)"};
      return memory_source(zip)(offset, out);
    };
    Result<ZipArchive> a = ZipArchive::open(flaky, zip.size());
    if (fail_from == 0) {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error().message, "i/o error");
      continue;
    }
    ASSERT_TRUE(a.ok());
    Result<ZipEntry> e = a->entry(0);
    ASSERT_TRUE(e.ok());
    failing = true;
    Result<Reader> r = a->open_entry(*e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "i/o error");
  }
}

TEST(ZipReader, UnixModeOnlyFromUnixHosts) {
  ZipEntry e;
  e.external_attributes = 0100755u << 16;
  e.version_made_by = 0x031e;
  EXPECT_EQ(e.unix_mode(), 0100755u);
  e.version_made_by = 0x0014;  // MS-DOS
  EXPECT_EQ(e.unix_mode(), 0u);
}

TEST(ZipPath, NormalComponents) {
  using V = std::vector<std::string>;
  struct Case {
    std::string raw;
    V expected;
  };
  const Case cases[] = {
      {"top/bin/java", {"top", "bin", "java"}},
      {"top/", {"top"}},
      {"readme", {"readme"}},
      {"../../x/y", {"x", "y"}},
      {"/etc/passwd", {"etc", "passwd"}},
      {"C:/x/y", {"x", "y"}},
      {"C:x/y", {"x", "y"}},
      {"c:\\x\\y", {"x", "y"}},
      {"..\\..\\x", {"x"}},
      {"top\\..\\..\\evil", {"top", "evil"}},
      {"./top/./a", {"top", "a"}},
      {std::string("top/ok\0/../../evil", 18), {"top", "ok"}},
      {std::string("\0abc", 4), {}},
      {"\\\\server\\share\\x\\y", {"x", "y"}},
      {"\\\\?\\C:\\x", {"x"}},
      {"\\\\?\\UNC\\server\\share\\x", {"x"}},
      {"//", {}},
      {"..", {}},
      {"", {}},
      {"a//b", {"a", "b"}},
      {"top/C:/x", {"top", "C:", "x"}},
      {"...", {"..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(zip_normal_components(c.raw), c.expected);
  }
}

}  // namespace
}  // namespace tervold::archive
