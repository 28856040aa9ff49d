#include "archive/tar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Headers are written as brace lists that name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tervold::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Magic { kPosix, kGnu, kV7 };

struct Header {
  std::string name;
  char type = '0';
  std::uint64_t size = 0;
  unsigned mode = 0644;
  std::int64_t mtime = 1700000000;
  std::string link;
  std::string prefix;
  Magic magic = Magic::kPosix;
  bool base256_size = false;
  bool base256_mtime = false;
  bool signed_checksum = false;
  // Old GNU sparse fields: up to four (offset, length) pairs, the real size
  // and whether extension blocks follow.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse;
  std::uint64_t real_size = 0;
  bool extended = false;
};

void put_text(Bytes& b, size_t off, size_t len, const std::string& s) {
  std::memcpy(b.data() + off, s.data(), std::min(len, s.size()));
}

void put_octal(Bytes& b, size_t off, size_t len, std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1),
                static_cast<unsigned long long>(v));
  std::memcpy(b.data() + off, buf, len - 1);
}

void put_base256(Bytes& b, size_t off, size_t len, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (size_t i = len; i-- > 0;) {
    b[off + i] = static_cast<std::uint8_t>(u & 0xff);
    u = v < 0 ? (u >> 8) | (0xffull << 56) : u >> 8;
  }
  b[off] = v < 0 ? 0xff : 0x80;
}

Bytes header_block(const Header& h) {
  Bytes b(512, 0);
  put_text(b, 0, 100, h.name);
  put_octal(b, 100, 8, h.mode);
  put_octal(b, 108, 8, 1000);
  put_octal(b, 116, 8, 1000);
  if (h.base256_size) {
    put_base256(b, 124, 12, static_cast<std::int64_t>(h.size));
  } else {
    put_octal(b, 124, 12, h.size);
  }
  if (h.base256_mtime) {
    put_base256(b, 136, 12, h.mtime);
  } else {
    put_octal(b, 136, 12, static_cast<std::uint64_t>(h.mtime));
  }
  b[156] = static_cast<std::uint8_t>(h.type);
  put_text(b, 157, 100, h.link);
  if (h.magic == Magic::kPosix) {
    std::memcpy(b.data() + 257,
                "ustar\0"
                "00",
                8);
    put_text(b, 345, 155, h.prefix);
  } else if (h.magic == Magic::kGnu) {
    std::memcpy(b.data() + 257, "ustar  \0", 8);
    for (size_t i = 0; i < h.sparse.size(); ++i) {
      put_octal(b, 386 + i * 24, 12, h.sparse[i].first);
      put_octal(b, 398 + i * 24, 12, h.sparse[i].second);
    }
    b[482] = h.extended ? 1 : 0;
    if (h.type == 'S') put_octal(b, 483, 12, h.real_size);
  }
  std::memset(b.data() + 148, ' ', 8);
  long sum = 0;
  for (std::uint8_t c : b) sum += h.signed_checksum ? static_cast<signed char>(c) : c;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06lo", static_cast<unsigned long>(sum));
  std::memcpy(b.data() + 148, buf, 7);
  return b;
}

std::string pax_record(const std::string& key, const std::string& value) {
  const size_t body = key.size() + value.size() + 3;  // space, '=', newline
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

struct Archive {
  Bytes bytes;
  void add(Header h, const std::string& data = "") {
    if (h.size == 0 && h.type != 'S') h.size = data.size();
    Bytes b = header_block(h);
    bytes.insert(bytes.end(), b.begin(), b.end());
    raw(data);
  }
  void raw(const std::string& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  }
  void meta(char type, const std::string& data) { add(Header{"././@LongLink", type}, data); }
  void end() { bytes.resize(bytes.size() + 1024, 0); }
};

// Hands out the archive in pieces of at most `chunk` bytes.
Reader memory_reader(const Bytes& bytes, size_t chunk) {
  auto pos = std::make_shared<size_t>(0);
  return [&bytes, chunk, pos](std::span<std::uint8_t> out) -> Result<size_t> {
    size_t n = std::min({out.size(), bytes.size() - *pos, chunk});
    if (n > 0) std::memcpy(out.data(), bytes.data() + *pos, n);
    *pos += n;
    return n;
  };
}

struct Seen {
  TarEntry entry;
  std::string content;
};

// Every entry with its content, read through read() in pieces of read_size.
Result<std::vector<Seen>> read_all(const Bytes& bytes, size_t chunk = 1 << 20,
                                   size_t read_size = 100000) {
  TarReader tar(memory_reader(bytes, chunk));
  std::vector<Seen> out;
  Bytes buf(read_size);
  for (;;) {
    Result<const TarEntry*> e = tar.next();
    if (!e) return e.error();
    if (*e == nullptr) return out;
    Seen s{**e, {}};
    for (;;) {
      Result<size_t> n = tar.read(buf);
      if (!n) return n.error();
      if (*n == 0) break;
      s.content.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    out.push_back(std::move(s));
  }
}

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 13) % 50);
  return s;
}

TEST(Tar, ReadsNamesLinksAndContentInAnyPieces) {
  const std::string long_name = "top/" + std::string(150, 'n') + "/file";
  const std::string long_link = "top/" + std::string(120, 'l');
  const std::string big = pattern(150000, 'a');
  Archive a;
  a.add({"top/", '5', 0, 0755});
  a.add({"file.txt", '0', 0, 0600, 42, "", "top/sub"}, "hello");
  a.add({"v7/old", '\0', 0, 0644, 7, "", "", Magic::kV7}, "old");
  a.meta('L', long_name + '\0');
  a.meta('K', long_link + '\0');
  a.add({"short", '2', 0, 0777, 1, "ignored", "", Magic::kGnu});
  a.add({"top/big", '0', 0, 0755, 5}, big);
  a.add({"top/hard", '1', 0, 0644, 5, "top/big"});
  a.end();
  const std::vector<std::string> contents = {"", "hello", "old", "", big, ""};
  const std::pair<size_t, size_t> pieces[] = {
      {1 << 20, 100000}, {5, 4096}, {511, 11}, {70000, 100000}, {70000, 13}};
  for (auto [chunk, read_size] : pieces) {
    {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " read " << read_size);
      Result<std::vector<Seen>> got = read_all(a.bytes, chunk, read_size);
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_EQ(got->size(), 6u);
      const auto& s = *got;
      EXPECT_EQ(s[0].entry.path, "top/");
      EXPECT_EQ(s[0].entry.type, kTarDirectory);
      EXPECT_EQ(s[0].entry.mode, 0755u);
      EXPECT_TRUE(s[0].entry.posix_ustar);
      EXPECT_EQ(s[1].entry.path, "top/sub/file.txt");
      EXPECT_EQ(s[1].entry.mtime, 42);
      EXPECT_EQ(s[2].entry.path, "v7/old");
      EXPECT_FALSE(s[2].entry.posix_ustar);
      EXPECT_EQ(s[3].entry.path, long_name);
      EXPECT_EQ(s[3].entry.link_name, long_link);
      EXPECT_EQ(s[3].entry.type, kTarSymlink);
      EXPECT_FALSE(s[3].entry.posix_ustar);
      EXPECT_EQ(s[4].entry.size, big.size());
      EXPECT_EQ(s[5].entry.link_name, "top/big");
      for (size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(s[i].content, contents[i]) << i;
    }
  }
}

TEST(Tar, SkipsUnreadContent) {
  Archive a;
  a.add({"a", '0'}, pattern(100000, 'x'));
  a.add({"b", '0'}, "second");
  a.end();
  TarReader tar(memory_reader(a.bytes, 3000));
  Bytes buf(10);
  Result<const TarEntry*> e = tar.next();
  ASSERT_TRUE(e && *e);
  ASSERT_TRUE(tar.read(buf));  // a little of "a", then leave the rest
  e = tar.next();
  ASSERT_TRUE(e && *e) << (e ? "end" : e.error().message);
  EXPECT_EQ((*e)->path, "b");
  e = tar.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, nullptr);
}

TEST(Tar, PaxRecordsOverrideHeaderFields) {
  const std::string long_path = "top/" + std::string(300, 'p');
  Archive a;
  a.add({"pax", 'g'}, pax_record("mtime", "1234567890.25") + pax_record("comment", "x"));
  a.add({"one", '0'}, "1");
  a.add({"pax", 'x'}, pax_record("path", long_path) + pax_record("mtime", "1600000000.999999") +
                          pax_record("linkpath", "top/target") + pax_record("uname", "someone"));
  a.add({"cut", '2', 0, 0777, 5});
  a.add({"pax", 'x'}, pax_record("mtime", "-1.5") + pax_record("size", "3"));
  a.add({"neg", '0', 100}, "abc");               // the header's size is wrong; pax wins
  a.add({"pax", 'x'}, pax_record("mtime", ""));  // cancels the global time
  a.add({"own", '0', 0, 0644, 77}, "o");
  a.add({"pax", 'g'}, pax_record("mtime", ""));  // ends the global time
  a.add({"big", '0', 0, 0644, -5, "", "", Magic::kGnu, true, true}, "data");
  a.end();
  Result<std::vector<Seen>> got = read_all(a.bytes);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 5u);
  const auto& s = *got;
  EXPECT_EQ(s[0].entry.mtime, 1234567890);
  EXPECT_EQ(s[1].entry.path, long_path);
  EXPECT_EQ(s[1].entry.link_name, "top/target");
  EXPECT_EQ(s[1].entry.mtime, 1600000000);
  EXPECT_EQ(s[2].entry.mtime, -2);
  EXPECT_EQ(s[2].content, "abc");
  EXPECT_EQ(s[3].entry.mtime, 77);
  EXPECT_EQ(s[4].entry.mtime, -5);
  EXPECT_EQ(s[4].content, "data");
}

TEST(Tar, AcceptsTheSignedChecksumOfOldWriters) {
  Archive a;
  a.add({"top/\xe9t\xe9", '0', 0, 0644, 1, "", "", Magic::kPosix, false, false, true}, "x");
  a.end();
  Result<std::vector<Seen>> got = read_all(a.bytes);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->at(0).content, "x");
}

TEST(Tar, OldGnuSparseWithExtensionBlocks) {
  // Segments: 4 in the header, 3 in one extension block; the file ends in a hole.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> segs = {
      {0, 3}, {10, 5}, {100, 0}, {600, 512}, {5000, 2}, {5010, 1}, {70000, 4}};
  Header h{"top/sparse", 'S', 0, 0644, 9, "", "", Magic::kGnu};
  h.sparse.assign(segs.begin(), segs.begin() + 4);
  h.extended = true;
  h.real_size = 80000;
  std::string stored, expected(80000, '\0');
  char c = 'A';
  for (auto [off, len] : segs) {
    for (std::uint64_t i = 0; i < len; ++i, ++c) {
      if (c > 'Z') c = 'A';
      stored += c;
      expected[off + i] = c;
    }
  }
  h.size = stored.size();
  Archive a;
  a.bytes = header_block(h);
  Bytes ext(512, 0);
  for (size_t i = 4; i < segs.size(); ++i) {
    put_octal(ext, (i - 4) * 24, 12, segs[i].first);
    put_octal(ext, (i - 4) * 24 + 12, 12, segs[i].second);
  }
  a.bytes.insert(a.bytes.end(), ext.begin(), ext.end());
  a.raw(stored);
  a.add({"top/after", '0'}, "after");
  a.end();

  Result<std::vector<Seen>> got = read_all(a.bytes, 1000, 777);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE(got->at(0).entry.sparse);
  EXPECT_EQ(got->at(0).entry.size, 80000u);
  EXPECT_TRUE(got->at(0).content == expected);
  EXPECT_EQ(got->at(1).content, "after");

  // read_chunk reports the holes instead of filling them.
  TarReader tar(memory_reader(a.bytes, 1 << 20));
  ASSERT_TRUE(tar.next());
  Bytes buf(1 << 16);
  std::uint64_t hole_bytes = 0, data_bytes = 0;
  for (;;) {
    Result<TarChunk> chunk = tar.read_chunk(buf);
    ASSERT_TRUE(chunk);
    if (chunk->size == 0) break;
    (chunk->hole ? hole_bytes : data_bytes) += chunk->size;
  }
  EXPECT_EQ(data_bytes, stored.size());
  EXPECT_EQ(hole_bytes, 80000 - stored.size());
}

TEST(Tar, PaxSparseFormats) {
  // Real file: "AB" at 4, "CDE" at 20, total 30 bytes, holes elsewhere.
  std::string expected(30, '\0');
  expected.replace(4, 2, "AB");
  expected.replace(20, 3, "CDE");
  const std::string stored = "ABCDE";
  const std::string common =
      pax_record("GNU.sparse.name", "top/real") + pax_record("GNU.sparse.realsize", "30");
  struct Case {
    const char* what;
    std::string pax;
    std::string data;
  };
  const Case cases[] = {
      {"0.0",
       pax_record("GNU.sparse.size", "30") + pax_record("GNU.sparse.numblocks", "2") +
           pax_record("GNU.sparse.offset", "4") + pax_record("GNU.sparse.numbytes", "2") +
           pax_record("GNU.sparse.offset", "20") + pax_record("GNU.sparse.numbytes", "3") +
           pax_record("GNU.sparse.name", "top/real"),
       stored},
      {"0.1",
       common + pax_record("GNU.sparse.numblocks", "2") + pax_record("GNU.sparse.map", "4,2,20,3"),
       stored},
      {"1.0", common + pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0"),
       std::string("2\n4\n2\n20\n3\n") + std::string(512 - 11, '\0') + stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a;
    a.add({"pax", 'x'}, c.pax);
    a.add({"top/GNUSparseFile.1/real", '0'}, c.data);
    a.add({"top/next", '0'}, "n");
    a.end();
    Result<std::vector<Seen>> got = read_all(a.bytes, 100, 7);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(got->at(0).entry.path, "top/real");
    EXPECT_TRUE(got->at(0).content == expected);
    EXPECT_EQ(got->at(1).content, "n");
  }
}

TEST(Tar, DamagedArchivesFail) {
  auto valid = [] {
    Archive a;
    a.add({"top/a", '0'}, pattern(1000, 'a'));
    a.add({"top/b", '0'}, "b");
    a.end();
    return a.bytes;
  };
  auto with = [](Bytes b, size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  auto sparse_map = [](std::string map, std::string size) {
    Archive a;
    a.add({"pax", 'x'},
          pax_record("GNU.sparse.realsize", size) + pax_record("GNU.sparse.map", map));
    a.add({"top/s", '0'}, "ABCDE");
    a.end();
    return a.bytes;
  };
  auto archive_of = [](auto build) {
    Archive a;
    build(a);
    a.end();
    return a.bytes;
  };
  const Bytes ok = valid();
  struct Case {
    const char* what;
    Bytes input;
    std::string_view error;
  };
  const Case cases[] = {
      {"empty stream", {}, kTarTruncated},
      {"name byte changed", with(ok, 3, 'X'), kTarChecksumMismatch},
      {"checksum not a number", with(ok, 150, 'z'), kTarChecksumMismatch},
      {"second header damaged", with(ok, 512 + 1024 + 10, 'Q'), kTarChecksumMismatch},
      {"cut inside a header", cut(ok, 100), kTarTruncated},
      {"cut inside content", cut(ok, 900), kTarTruncated},
      {"no end-of-archive block", cut(ok, ok.size() - 1024), kTarTruncated},
      {"pax record without newline", archive_of([](Archive& a) {
         a.add({"pax", 'x'}, "9 path=ab");
       }),
       "invalid pax extended header"},
      {"pax length too long", archive_of([](Archive& a) {
         a.add({"pax", 'x'}, "99 path=ab\n");
       }),
       "invalid pax extended header"},
      {"pax mtime not a number", archive_of([](Archive& a) {
         a.add({"pax", 'x'}, pax_record("mtime", "12x"));
         a.add({"f", '0'});
       }),
       "invalid pax extended header"},
      {"long name too large", archive_of([](Archive& a) {
         a.add({"././@LongLink", 'L', (1u << 20) + 1});
       }),
       "archive header record too large"},
      {"sparse segments overlap", sparse_map("0,3,2,2", "10"),
       "invalid sparse file map in archive"},
      {"sparse past the end", sparse_map("0,3,9,2", "10"), "invalid sparse file map in archive"},
      {"sparse sum differs", sparse_map("0,3,5,1", "10"), "invalid sparse file map in archive"},
      {"sparse odd map", sparse_map("0,3,5", "10"), "invalid sparse file map in archive"},
      {"sparse size overflow", sparse_map("18446744073709551615,5", "10"),
       "invalid sparse file map in archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::vector<Seen>> got = read_all(c.input, 300, 64);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST(Tar, NumericFieldForms) {
  // Octal with spaces or NULs as terminators, and base-256 numbers.
  Bytes b = header_block({"f", '0', 3, 0644, 1});
  std::memcpy(b.data() + 124, "     3 \0\0\0\0\0", 12);  // size with leading spaces
  std::memset(b.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (std::uint8_t c : b) sum += c;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  std::memcpy(b.data() + 148, buf, 7);
  Archive a;
  a.bytes = b;
  a.raw("abc");
  a.add({"g", '0', 0, 0644, 1, "", "", Magic::kGnu, true}, pattern(70000, 'q'));
  a.end();
  Result<std::vector<Seen>> got = read_all(a.bytes);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->at(0).content, "abc");
  EXPECT_EQ(got->at(1).content, pattern(70000, 'q'));
}

}  // namespace
}  // namespace tervold::archive
