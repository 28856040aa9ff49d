// The completion marker's name belongs to the program: whatever an archive
// holds under that name (file, link, directory, any letter case), neither kind
// of extraction creates it, and everything else in the archive still lands.
// The tar.gz archives are made by GNU tar from a tree on disk, the ZIP archives
// by the byte-level writer from the same list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/extract_zip_tree.h"
#include "lib/install/extract.h"
#include "support/recorder.h"
#include "support/temp_dir.h"
#include "support/tool.h"
#include "support/zip_fixture.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

enum class Type { kFile, kDir, kSymlink, kHardLink };

struct Entry {
  std::string path;  // as stored, without a directory's trailing "/"
  Type type = Type::kFile;
  std::string text;  // a file's data, or a link's target
};

// A runtime around the case's entries: the hostile ones come after bin/java
// and before release, so the extraction must go on past them.
std::vector<Entry> archive_entries(const std::vector<Entry>& hostile) {
  std::vector<Entry> all = {{"top", Type::kDir, ""},
                            {"top/bin", Type::kDir, ""},
                            {"top/bin/java", Type::kFile, "#!/bin/sh\n"},
                            {"top/bin/success-extracted-mark", Type::kFile, "not the marker"}};
  all.insert(all.end(), hostile.begin(), hostile.end());
  all.push_back({"top/release", Type::kFile, "JAVA_VERSION=\"25\""});
  return all;
}

const Tree kExpected = {{"bin", "dir"},
                        {"bin/java", "#!/bin/sh\n"},
                        {"bin/success-extracted-mark", "not the marker"},
                        {"release", "JAVA_VERSION=\"25\""}};

void make_tar_gz(const fs::path& src, const std::vector<Entry>& entries, const fs::path& out) {
  std::vector<std::string> tar = {"tar", "--no-recursion", "-czf", out.string(),
                                  "-C",  src.string()};
  for (const Entry& e : entries) {
    const fs::path p = src / e.path;
    switch (e.type) {
      case Type::kDir:
        fs::create_directories(p);
        break;
      case Type::kFile:
        fs::create_directories(p.parent_path());
        testing::write_text(p, e.text);
        break;
      case Type::kSymlink:
        fs::create_symlink(e.text, p);
        break;
      case Type::kHardLink:
        fs::create_hard_link(src / e.text, p);
        break;
    }
    tar.push_back(e.path);
  }
  ASSERT_TRUE(testing::run_ok(tar));
}

// The ZIP kind writes links as files holding their data; a directory entry
// for the top-level folder alone would leave an empty "top" behind.
std::string make_zip(const std::vector<Entry>& entries) {
  std::vector<testing::ZipFixtureEntry> zip;
  for (const Entry& e : entries) {
    switch (e.type) {
      case Type::kDir:
        if (e.path != "top") zip.push_back({.name = e.path + "/"});
        break;
      case Type::kFile:
      case Type::kHardLink:
        zip.push_back({.name = e.path, .data = e.text});
        break;
      case Type::kSymlink:
        zip.push_back({.name = e.path, .data = e.text, .unix_mode = 0120777});
        break;
    }
  }
  return testing::make_zip(zip);
}

TEST(CompletionMarker, NoArchiveEntryCreatesIt) {
  struct Case {
    const char* label;
    std::vector<Entry> hostile;
  };
  const Case cases[] = {
      {"file", {{"top/success-extracted-mark", Type::kFile, "planted"}}},
      {"symbolic link to bin/java", {{"top/success-extracted-mark", Type::kSymlink, "bin/java"}}},
      {"hard link to bin/java", {{"top/success-extracted-mark", Type::kHardLink, "top/bin/java"}}},
      {"directory with content",
       {{"top/success-extracted-mark", Type::kDir, ""},
        {"top/success-extracted-mark/inner", Type::kFile, "x"}}},
      {"file below a directory of that name",
       {{"top/success-extracted-mark/inner", Type::kFile, "x"}}},
      {"other letter case", {{"top/Success-Extracted-MARK", Type::kFile, "planted"}}},
      {"outside the top-level folder", {{"./success-extracted-mark", Type::kFile, "planted"}}},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"tar.gz", "zip"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + kind);
      testing::TempDir tmp;
      const std::vector<Entry> entries = archive_entries(c.hostile);
      const fs::path archive = tmp / "runtime.archive";
      const bool zip = std::string(kind) == "zip";
      if (zip) {
        testing::write_text(archive, make_zip(entries));
      } else {
        fs::create_directories(tmp / "src");
        make_tar_gz(tmp / "src", entries, archive);
      }
      fs::create_directories(tmp / "data");
      const fs::path runtime = tmp / "data" / "JRE-25";
      testing::ProgressRecorder events;
      Result<void> r = extract_runtime_archive(archive, runtime, kind, events.progress());
      EXPECT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(testing::runtime_tree(runtime), kExpected);
      if (zip) {
        // A skipped entry still counts as one processed ("top" made none).
        EXPECT_EQ(events.size(), entries.size() - 1);
      }
      struct stat st;
      EXPECT_NE(::lstat((runtime / "success-extracted-mark").c_str(), &st), 0);
    }
  }
}

}  // namespace
}  // namespace tervold
