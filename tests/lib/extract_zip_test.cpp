#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/extract_zip_tree.h"
#include "lib/install/extract.h"
#include "platform/os_error.h"
#include "support/os_error_text.h"
#include "support/recorder.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace tervold {
namespace {

// What a file met where a directory is wanted reads as.
std::string not_a_directory_text() {
#ifdef _WIN32
  return testing::windows_error_text(267);  // ERROR_DIRECTORY
#else
  return testing::os_error_text(std::errc::not_a_directory);
#endif
}

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ProgressRecorder;
using testing::TempDir;
using testing::ZipFixtureEntry;
using Tree = std::map<std::string, std::string>;

// A data directory with the archive and a runtime directory inside, and a
// neighbour directory outside that hostile archives aim at.
class ExtractZip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "data");
    fs::create_directories(tmp_ / "outside");
    testing::write_text(tmp_ / "outside" / "victim", "precious");
    testing::write_text(tmp_ / "data" / "y", "sibling of the runtime");
  }

  Result<void> extract(const std::vector<ZipFixtureEntry>& entries) {
    testing::write_text(archive_, make_zip(entries));
    before_ = testing::snapshot_tree(tmp_.path(), runtime_);
    return extract_zip(archive_, runtime_, recorder_.progress());
  }

  // Everything outside the runtime directory, the archive included, is as it was.
  void expect_outside_untouched() {
    EXPECT_EQ(testing::snapshot_tree(tmp_.path(), runtime_), before_);
  }

  TempDir tmp_;
  fs::path archive_ = tmp_ / "data" / "runtime.zip";
  fs::path runtime_ = tmp_ / "data" / "JRE-25";
  ProgressRecorder recorder_;
  Tree before_;
};

TEST_F(ExtractZip, EntryPathsLandInsideTheRuntimeDirectory) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    Tree expected;
  };
  const std::string nul_name("top/lib/ok\0/../../../evil", 25);
  const Case cases[] = {
      {"runtime layout",
       {"top/", "top/bin/", "top/bin/java", "top/release"},
       {{"top", "dir"}, {"bin", "dir"}, {"bin/java", "top/bin/java"}, {"release", "top/release"}}},
      {"top-level file", {"readme"}, {{"readme", "readme"}}},
      {"parent components", {"../../x/y"}, {{"y", "../../x/y"}}},
      {"leading slash", {"/outside/victim"}, {{"victim", "/outside/victim"}}},
      {"drive letter", {"C:/x/y", "C:\\x\\z"}, {{"y", "C:/x/y"}, {"z", "C:\\x\\z"}}},
      {"backslash parents",
       {"..\\..\\outside\\victim", "top\\..\\..\\..\\w"},
       {{"victim", "..\\..\\outside\\victim"}, {"w", "top\\..\\..\\..\\w"}}},
      {"NUL cuts the name", {nul_name}, {{"lib", "dir"}, {"lib/ok", nul_name}}},
      {"dot prefixes", {"./top/./a", "./b"}, {{"a", "./top/./a"}, {"b", "./b"}}},
      {"network prefix", {"\\\\server\\share\\top\\c"}, {{"c", "\\\\server\\share\\top\\c"}}},
      {"directory to nothing", {"../", "./"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtime_);
    recorder_.clear();
    std::vector<ZipFixtureEntry> entries;
    for (const std::string& name : c.names) entries.push_back({.name = name, .data = name});
    Result<void> r = extract(entries);
    ASSERT_TRUE(r.ok()) << r.error().message;
    Tree got = testing::runtime_tree(runtime_);
    // The file's data is its raw name; directory entries have none.
    for (auto& [path, content] : got) {
      if (content.empty()) content = "dir";
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(recorder_.size(), c.names.size());
    expect_outside_untouched();
  }
}

TEST_F(ExtractZip, EmptyArchiveSucceedsWithoutEventsOrDirectory) {
  Result<void> r = extract({});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(recorder_.size(), 0u);
  EXPECT_FALSE(fs::exists(runtime_));
}

TEST_F(ExtractZip, OneEventPerEntryAfterTheEntryIsWritten) {
  // Given five entries of different methods; each event must find its entry
  // complete on disk, and the payload counts 1..n of n.
  std::vector<ZipFixtureEntry> entries = {
      {.name = "top/", .data = ""},
      {.name = "top/bin/java", .data = std::string(100000, 'j'), .method = 8},
      {.name = "top/lib/", .data = ""},
      {.name = "top/lib/modules", .data = std::string(70000, 'm'), .method = 93},
      {.name = "top/release", .data = "JAVA_VERSION=\"25\"", .method = 12}};
  std::vector<std::string> seen;
  recorder_.on_record = [&](const testing::ProgressReport&) {
    size_t i = recorder_.size() - 1;
    const ZipFixtureEntry& e = entries[i];
    std::string rel = e.name.substr(4);
    fs::path p = rel.empty() ? runtime_ / "top" : runtime_ / rel;
    seen.push_back(e.name.ends_with('/') ? (fs::is_directory(p) ? "dir" : "missing")
                                         : testing::read_text(p));
  };
  Result<void> r = extract(entries);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(recorder_.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(recorder_.entries()[i], (testing::ProgressReport{i + 1, 5}));
    EXPECT_EQ(seen[i], entries[i].name.ends_with('/') ? "dir" : entries[i].data) << i;
  }
}

TEST_F(ExtractZip, OverwritesExistingFilesAndKeepsOthers) {
  fs::create_directories(runtime_ / "bin");
  testing::write_text(runtime_ / "bin" / "java", std::string(5000, 'o'));
  testing::write_text(runtime_ / "bin" / "keep", "from an earlier attempt");
  testing::write_text(runtime_ / "success-extracted-mark", "");
  Result<void> r = extract({{.name = "top/bin/java", .data = "new", .method = 8}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(testing::runtime_tree(runtime_), (Tree{{"bin", "dir"},
                                                   {"bin/java", "new"},
                                                   {"bin/keep", "from an earlier attempt"},
                                                   {"success-extracted-mark", ""}}));
}

// Links, named pipes and execute bits are POSIX matters; the Windows build
// has its own cases below.
#ifndef _WIN32
TEST_F(ExtractZip, LinksInsideTheRuntimeDirectoryNeverCarryAWriteOutside) {
  // Given links left in the runtime directory: a directory link and a file
  // link pointing outside, and a hard link sharing the victim's inode.
  fs::create_directories(runtime_);
  testing::write_text(tmp_ / "outside" / "hard", "hard-linked");
  fs::create_directory_symlink(tmp_ / "outside", runtime_ / "lib");
  fs::create_symlink(tmp_ / "outside" / "victim", runtime_ / "release");
  fs::create_hard_link(tmp_ / "outside" / "hard", runtime_ / "hard");
  // A named pipe would block a plain open for writing for ever.
  ASSERT_EQ(::mkfifo((runtime_ / "pipe").c_str(), 0644), 0);

  // Files at a link's own name replace the link.
  Result<void> r = extract({{.name = "top/release", .data = "replaced link"},
                            {.name = "top/hard", .data = "replaced hard link"},
                            {.name = "top/pipe", .data = "replaced pipe"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(testing::read_text(tmp_ / "outside" / "victim"), "precious");
  EXPECT_EQ(testing::read_text(tmp_ / "outside" / "hard"), "hard-linked");
  EXPECT_FALSE(fs::is_symlink(runtime_ / "release"));
  EXPECT_EQ(testing::read_text(runtime_ / "release"), "replaced link");
  EXPECT_EQ(testing::read_text(runtime_ / "hard"), "replaced hard link");
  EXPECT_EQ(testing::read_text(runtime_ / "pipe"), "replaced pipe");

  // Writes through a directory link fail instead of following it.
  for (const char* name : {"top/lib/victim", "top/lib/new-file", "top/lib/sub/", "top/lib/sub/x"}) {
    SCOPED_TRACE(name);
    Result<void> bad = extract({{.name = name, .data = "through the link"}});
    ASSERT_FALSE(bad.ok());
    // Opening the link as a directory without following it is refused.
    EXPECT_EQ(bad.error().message, testing::os_error_text(std::errc::not_a_directory));
    expect_outside_untouched();
  }
  EXPECT_TRUE(fs::is_symlink(runtime_ / "lib"));
}

TEST_F(ExtractZip, RuntimeDirectoryItselfMayBeReachedThroughALink) {
  // The caller's own path is followed: only what lies below it is guarded.
  fs::create_directories(tmp_ / "real");
  fs::create_directory_symlink(tmp_ / "real", runtime_);
  ASSERT_TRUE(extract({{.name = "top/a", .data = "A"}}).ok());
  EXPECT_EQ(testing::read_text(tmp_ / "real" / "a"), "A");
}

TEST_F(ExtractZip, ExecuteBitsOnlyForUnixMadeRegularFiles) {
  struct Case {
    const char* name;
    std::uint16_t made_by;
    std::uint32_t mode;
    bool executable;
  };
  const Case cases[] = {{"top/bin/java", 0x031e, 0100755, true},
                        {"top/bin/owner-only", 0x031e, 0100700, true},
                        {"top/lib/data", 0x031e, 0100644, false},
                        {"top/dos", 0x0014, 0100755, false},   // MS-DOS attributes
                        {"top/link", 0x031e, 0120777, false},  // a link, written as a file
                        {"top/bare-perms", 0x031e, 0755, true}};
  std::vector<ZipFixtureEntry> entries;
  for (const Case& c : cases) {
    entries.push_back({.name = c.name, .data = "x", .made_by = c.made_by, .unix_mode = c.mode});
  }
  ASSERT_TRUE(extract(entries).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = runtime_ / std::string(c.name).substr(4);
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, c.executable);
    EXPECT_EQ(::access(p.c_str(), X_OK) == 0, c.executable);
  }
}

#endif  // _WIN32

TEST_F(ExtractZip, FailuresStopAtTheBrokenEntry) {
  // Damage found in an entry's data is found by a worker, while the entries
  // after it may already be under way: they are never reported, and what
  // they made is taken back. Everything else is found before the next entry
  // is touched.
  struct Case {
    const char* label;
    ZipFixtureEntry broken;
    std::string error;
  };
  const Case cases[] = {
      {"encrypted",
       {.name = "top/b", .data = "x", .flags = 1},
       "unsupported Zip archive: Password required to decrypt file"},
      {"bad local header",
       {.name = "top/b", .data = "x", .bad_local_signature = true},
       "invalid Zip archive: Invalid local file header"},
      {"unsupported method",
       {.name = "top/b", .data = "x", .method = 6},
       "unsupported Zip archive: Compression method not supported"},
      {"bad CRC", {.name = "top/b", .data = "x", .crc = 1}, "Invalid checksum"},
      {"file named as the runtime directory",
       {.name = "..", .data = "x"},
       testing::os_error_text(std::errc::is_a_directory)},
      {"a file where a directory is wanted",
       {.name = "top/a/b", .data = "x"},
       not_a_directory_text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtime_);
    recorder_.clear();
    Result<void> r =
        extract({{.name = "top/a", .data = "first"}, c.broken, {.name = "top/c", .data = "never"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(recorder_.size(), 1u);
    EXPECT_EQ(testing::read_text(runtime_ / "a"), "first");
    EXPECT_FALSE(fs::exists(runtime_ / "c"));
  }
}

// Compressible bytes that take a decoder a while: words from a seeded
// generator.
std::string slow_data(size_t size, unsigned seed) {
  static const char* const kWords[] = {"java",   "lang", "Object", "class",  "module", "\n",
                                       "String", "void", "0x7f",   "static", "public", " "};
  std::string out;
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    out += kWords[(x >> 16) % std::size(kWords)];
  }
  out.resize(size);
  return out;
}

TEST_F(ExtractZip, ManyEntriesComeOutAsASerialRunWouldLeaveThem) {
  // Given a large entry early and many small ones after it, of several
  // methods, with names that repeat (one of them first as the large entry)
  // and directories that only appear as parents; then the tree is what a
  // serial run leaves (the later entry of a name wins, even over a larger,
  // slower one before it) and the reports run 1..n in order.
  std::vector<ZipFixtureEntry> entries = {
      {.name = "top/", .data = ""},
      {.name = "top/lib/dup", .data = slow_data(3 << 20, 1), .method = 8},
  };
  const std::uint16_t methods[] = {0, 8, 12, 93, 8};
  for (int i = 0; i < 120; ++i) {
    const std::string name = i % 40 == 7 ? "top/lib/dup"
                             : i % 9 == 0
                                 ? "top/bin/same"
                                 : "top/lib/d" + std::to_string(i % 13) + "/f" + std::to_string(i);
    entries.push_back({.name = name,
                       .data = slow_data(static_cast<size_t>(100 + i * 997), 100 + i),
                       .method = methods[i % 5]});
  }
  Tree expected = {{"top", "dir"}};
  for (const ZipFixtureEntry& e : entries) {
    if (e.name.ends_with('/')) continue;
    std::string rel = e.name.substr(4);
    expected[rel] = e.data;
    for (size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      expected[rel.substr(0, slash)] = "dir";
    }
  }
  Result<void> r = extract(entries);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)), testing::summarise(expected));
  ASSERT_EQ(recorder_.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(recorder_.entries()[i], (testing::ProgressReport{i + 1, entries.size()})) << i;
  }
}

TEST_F(ExtractZip, LargeEntriesStartEarlyWhereNoOtherNameCouldTell) {
  // Given large entries late in the archive, alone or with names that other
  // entries touch; then the outcome is a serial run's, and a large entry that
  // no other name touches is already made when the first entry is reported.
  const std::string big = slow_data(5 << 20, 9);
  auto small = [](int i) {
    return ZipFixtureEntry{.name = "top/s/" + std::to_string(i), .data = slow_data(3000, i)};
  };
  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    std::optional<std::string> error;  // none: succeeds
    size_t reports;
  };
  std::vector<Case> cases = {
      {"alone",
       {small(0), small(1), {.name = "top/lib/modules", .data = big, .method = 8}},
       std::nullopt,
       3},
      {"a directory entry on its way",
       {{.name = "top/lib/", .data = ""},
        small(1),
        {.name = "top/lib/modules", .data = big, .method = 8}},
       std::nullopt,
       3},
      {"its name earlier",
       {small(0),
        {.name = "top/lib/modules", .data = "earlier"},
        small(1),
        {.name = "top/lib/modules", .data = big, .method = 8}},
       std::nullopt,
       4},
      {"its name earlier in other case",
       {small(0),
        {.name = "top/LIB/Modules", .data = "earlier"},
        small(1),
        {.name = "top/lib/modules", .data = big, .method = 8}},
       std::nullopt,
       4},
      {"a file on its way",
       {{.name = "top/a", .data = "file"},
        small(1),
        {.name = "top/a/b/c", .data = big, .method = 8}},
       not_a_directory_text(),
       2},
      {"a file below it earlier",
       {{.name = "top/b/c", .data = "x"}, small(1), {.name = "top/b", .data = big, .method = 8}},
       testing::os_error_text(std::errc::is_a_directory),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
#ifdef _WIN32
    // Names that differ only in case are one file there.
    if (std::string_view(c.label) == "its name earlier in other case") continue;
#endif
    fs::remove_all(runtime_);
    recorder_.clear();
    bool made_before_first_report = false;
    recorder_.on_record = [&](const testing::ProgressReport&) {
      if (recorder_.size() == 1) {
        made_before_first_report = fs::exists(runtime_ / "lib" / "modules");
      }
    };
    Tree expected;
    for (const ZipFixtureEntry& e : c.entries) {
      std::string rel = e.name.substr(4);
      if (rel.ends_with('/')) {
        expected[rel.substr(0, rel.size() - 1)] = "dir";
        continue;
      }
      expected[rel] = e.data;
      for (size_t slash = rel.find('/'); slash != std::string::npos;
           slash = rel.find('/', slash + 1)) {
        expected[rel.substr(0, slash)] = "dir";
      }
    }
    Result<void> r = extract(c.entries);
    EXPECT_EQ(recorder_.size(), c.reports);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, *c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)), testing::summarise(expected));
    const std::string label = c.label;
    if ((label == "alone" || label == "a directory entry on its way") &&
        std::thread::hardware_concurrency() > 1) {
      EXPECT_TRUE(made_before_first_report);
    }
  }
  recorder_.on_record = nullptr;
}

TEST_F(ExtractZip, AFailureLeavesWhatASerialRunLeaves) {
  // Given an archive whose entries up to a failing one are followed by small
  // entries (made ahead of their turn while the failing one decodes) and a
  // large one at the end (started before all others); then the runtime
  // directory holds exactly what a serial run leaves, which stops at the
  // failing entry: nothing of the entries after it, neither their files nor
  // the directories made for them, and every directory the entries up to the
  // failing one use.
  const ZipFixtureEntry modules{
      .name = "top/lib/modules", .data = slow_data(5 << 20, 7), .method = 8};
  const std::string b_data = slow_data(300000, 8);
  const ZipFixtureEntry bad_crc{.name = "top/b", .data = b_data, .method = 8, .crc = 1};
  const ZipFixtureEntry bad_header{.name = "top/lib/x", .data = "x", .bad_local_signature = true};
  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> head;  // up to the failing entry
    std::string error;
    Tree expected;  // what a serial run leaves; empty: not even the runtime directory
  };
  const Case cases[] = {
      {"damage found in the data",
       {{.name = "top/a", .data = "first"}, bad_crc},
       "Invalid checksum",
       {{"a", "first"}, {"b", b_data}}},
      {"a name met again after the failing entry",
       {{.name = "top/a", .data = "first"}, bad_crc, {.name = "top/A", .data = "second"}},
       "Invalid checksum",
       {{"a", "first"}, {"b", b_data}}},
      {"damage found on opening, on the large entry's way",
       {{.name = "top/a", .data = "first"}, bad_header},
       "invalid Zip archive: Invalid local file header",
       {{"a", "first"}}},
      {"a directory entry before it on the large entry's way",
       {{.name = "top/a", .data = "first"}, {.name = "top/lib/", .data = ""}, bad_header},
       "invalid Zip archive: Invalid local file header",
       {{"a", "first"}, {"lib", "dir"}}},
      {"a file before it in the large entry's folder",
       {{.name = "top/lib/first", .data = "1"}, bad_header},
       "invalid Zip archive: Invalid local file header",
       {{"lib", "dir"}, {"lib/first", "1"}}},
      {"the first entry fails", {bad_header}, "invalid Zip archive: Invalid local file header", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(runtime_);
    recorder_.clear();
    std::vector<ZipFixtureEntry> entries = c.head;
    // The failing entry is the last of head, except where a name repeats.
    size_t failing = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].crc || entries[i].bad_local_signature) failing = i;
    }
    for (int i = 0; i < 20; ++i) {
      entries.push_back({.name = "top/later/" + std::to_string(i), .data = slow_data(3000, i)});
    }
    entries.push_back(modules);
    Result<void> r = extract(entries);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(recorder_.size(), failing);
    EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)), testing::summarise(c.expected));
    if (c.expected.empty()) {
      EXPECT_FALSE(fs::exists(runtime_));
    }
    expect_outside_untouched();
  }
}

TEST_F(ExtractZip, TheFirstBrokenEntryInArchiveOrderIsTheOneReported) {
  // Given a large entry whose data stops halfway, followed by small entries
  // of which later ones fail too and are found sooner (a wrong CRC, an
  // encrypted entry); then the large entry's failure is the one returned and
  // only the entry before it is reported, as in a serial run.
  ZipFixtureEntry big{.name = "top/lib/modules", .data = slow_data(4 << 20, 3), .method = 8};
  const std::string packed = testing::compress_for_method(big);
  big.compressed = packed.substr(0, packed.size() / 2);
  std::vector<ZipFixtureEntry> entries = {{.name = "top/a", .data = "first"}, big};
  for (int i = 0; i < 40; ++i) {
    entries.push_back({.name = "top/small/" + std::to_string(i), .data = slow_data(5000, i)});
  }
  entries[20].crc = 1;
  entries[30].flags = 1;
  Result<void> r = extract(entries);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "corrupt deflate stream");
  EXPECT_EQ(recorder_.entries(), (std::vector<testing::ProgressReport>{{1, entries.size()}}));
  EXPECT_EQ(testing::read_text(runtime_ / "a"), "first");
  // Found while opening, so the entries after the encrypted one were never
  // started.
  EXPECT_FALSE(fs::exists(runtime_ / "small" / "29"));
  expect_outside_untouched();
}

TEST_F(ExtractZip, OutputBeyondWhatTheArchiveHoldsIsRefusedBeforeAnyWrite) {
  // Given archives that would unpack to far more than any runtime: records
  // sharing one entry's data, or declared sizes past the limit. Each is
  // refused from its central directory alone, before the runtime directory
  // is made; none of them writes its gigabytes.
  constexpr std::uint64_t kMiB = 1 << 20;
  std::vector<ZipFixtureEntry> shared = {
      {.name = "top/lib/modules", .data = std::string(kMiB, '\0'), .method = 8}};
  for (int i = 1; i < 16; ++i) {
    shared.push_back({.name = "top/lib/copy-" + std::to_string(i),
                      .data = std::string(kMiB, '\0'),
                      .method = 8,
                      .local_offset = 0});
  }
  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    bool zip64;
    const char* error;
  };
  const Case cases[] = {
      {"sixteen records share one entry", shared, false, "invalid Zip archive: entries overlap"},
      {"declared sizes add up past the limit",
       {{.name = "top/a", .data = "a", .uncompressed_size = 600 * kMiB},
        {.name = "top/b", .data = "b", .uncompressed_size = 600 * kMiB}},
       false,
       "invalid Zip archive: entries would unpack to more than 1 GiB"},
      {"one bzip2 entry of 2 GiB",
       {{.name = "top/a", .data = "a", .method = 12, .uncompressed_size = 2048 * kMiB}},
       false,
       "invalid Zip archive: entries would unpack to more than 1 GiB"},
      {"sizes that wrap around",
       {{.name = "top/a", .data = "a", .uncompressed_size = 1ull << 63},
        {.name = "top/b", .data = "b", .uncompressed_size = 1ull << 63},
        {.name = "top/c", .data = "c", .uncompressed_size = 1}},
       true,
       "invalid Zip archive: entries would unpack to more than 1 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    recorder_.clear();
    testing::write_text(archive_, make_zip(c.entries, {.zip64 = c.zip64}));
    before_ = testing::snapshot_tree(tmp_.path(), runtime_);
    Result<void> r = extract_zip(archive_, runtime_, recorder_.progress());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(fs::exists(runtime_));
    EXPECT_EQ(recorder_.size(), 0u);
    expect_outside_untouched();
  }

  // Up to the limit itself the sizes pass; these entries then fail on their
  // own, their data being shorter than declared.
  Result<void> r = extract({{.name = "top/a", .data = "a", .uncompressed_size = 512 * kMiB},
                            {.name = "top/b", .data = "b", .uncompressed_size = 512 * kMiB}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Invalid checksum");
}

TEST_F(ExtractZip, ArchiveProblemsBeforeAnyEntry) {
  const std::string missing =
      extract_zip(tmp_ / "data" / "missing.zip", runtime_, recorder_.progress()).error().message;
#ifdef _WIN32
  // The system's words differ between Windows and Wine; the code does not.
  EXPECT_TRUE(missing.ends_with(" (os error 2)") && missing.size() > 13) << missing;
#else
  EXPECT_EQ(missing, testing::os_error_text(std::errc::no_such_file_or_directory));
#endif
  testing::write_text(archive_, "not a zip at all, just text that is long enough");
  EXPECT_EQ(extract_zip(archive_, runtime_, recorder_.progress()).error().message,
            "invalid Zip archive: could not find central directory end");
  EXPECT_FALSE(fs::exists(runtime_));
  EXPECT_EQ(recorder_.size(), 0u);
}

#ifdef _WIN32
// Names Windows would read as another file (a stream after a colon, a device,
// a name it strips of a trailing dot or space) stop the extraction at that
// entry with nothing written for it and nothing outside touched; the entries
// before it stay.
TEST_F(ExtractZip, NamesWindowsReadsOtherwiseStopTheExtraction) {
  const char* const names[] = {
      "top/a:b",        "top/java.exe:evil",  "top/bin/java.exe::$DATA", "top/CON",
      "top/bin/nul.txt", "top/com1/x",        "top/LPT9.log",            "top/aux.dll",
      "top/x.",         "top/dir /f",         "top/bin./java.exe",       "top/COM\xC2\xB2",
  };
  const std::string invalid = platform::os_error(std::errc::invalid_argument).message;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(runtime_);
    recorder_.clear();
    Result<void> r = extract({{.name = "top/ok", .data = "fine"}, {.name = name, .data = "evil"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, invalid);
    EXPECT_EQ(testing::runtime_tree(runtime_), (Tree{{"ok", "fine"}}));
    EXPECT_EQ(recorder_.size(), 1u);
    expect_outside_untouched();
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace tervold
