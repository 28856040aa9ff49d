// ZIP archives written by the tools a runtime vendor or a user would use
// (Info-ZIP zip, 7-Zip, Python's zipfile), unpacked by extract_zip.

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

namespace tervold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Tree = std::map<std::string, std::string>;

// The tree a runtime archive holds: a top-level folder with an executable,
// nested folders and a larger file that every method really compresses.
class ToolArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path top = src_ / "jre-25";
    fs::create_directories(top / "bin");
    fs::create_directories(top / "lib" / "security");
    fs::create_directories(top / "legal");
    testing::write_text(top / "bin" / "java", "#!/bin/sh\necho java\n");
    fs::permissions(top / "bin" / "java", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    std::string big;
    for (int i = 0; i < 20000; ++i)
      big += "module java.base/" + std::to_string(i * 7919 % 1000) + "\n";
    testing::write_text(top / "lib" / "modules", big);
    testing::write_text(top / "lib" / "security" / "cacerts", std::string(3000, '\x01'));
    testing::write_text(top / "release", "JAVA_VERSION=\"25\"\n");
    // The tools store the top folder's own entry, which stays as an empty
    // directory of that name.
    expected_ = {{"jre-25", "dir"},
                 {"bin", "dir"},
                 {"bin/java", "#!/bin/sh\necho java\n"},
                 {"legal", "dir"},
                 {"lib", "dir"},
                 {"lib/modules", big},
                 {"lib/security", "dir"},
                 {"lib/security/cacerts", std::string(3000, '\x01')},
                 {"release", "JAVA_VERSION=\"25\"\n"}};
  }

  Result<void> extract() {
    events_.clear();
    fs::remove_all(runtime_);
    return extract_zip(archive_, runtime_, events_.progress());
  }

  bool executable(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  }

  TempDir tmp_;
  fs::path src_ = tmp_ / "src";
  fs::path archive_ = tmp_ / "data" / "runtime.zip";
  fs::path runtime_ = tmp_ / "data" / "JRE-25";
  testing::ProgressRecorder events_;
  Tree expected_;
};

TEST_F(ToolArchives, SevenZipEveryMethod) {
  fs::create_directories(archive_.parent_path());
  for (const char* method : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "XZ"}) {
    SCOPED_TRACE(method);
    fs::remove(archive_);
    ASSERT_TRUE(testing::run_ok(
        {"7zz", "a", "-tzip", std::string("-mm=") + method, archive_.string(), "jre-25"}, src_));
    Result<void> r = extract();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)), testing::summarise(expected_));
    EXPECT_TRUE(executable(runtime_ / "bin" / "java"));
    EXPECT_FALSE(executable(runtime_ / "release"));
  }
}

TEST_F(ToolArchives, InfoZipWithLinksAndPassword) {
  // A symbolic link stored as a link (-y) comes out as a file holding the
  // link's text; its target is never looked at.
  fs::create_directory_symlink("/etc", src_ / "jre-25" / "lib" / "etc-link");
  fs::create_directories(archive_.parent_path());
  ASSERT_TRUE(testing::run_ok({"zip", "-q", "-r", "-y", archive_.string(), "jre-25"}, src_));
  Result<void> r = extract();
  ASSERT_TRUE(r.ok()) << r.error().message;
  Tree expected = expected_;
  expected["lib/etc-link"] = "/etc";
  EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)), testing::summarise(expected));
  EXPECT_TRUE(executable(runtime_ / "bin" / "java"));
  ASSERT_EQ(events_.size(), expected.size());
  EXPECT_EQ(events_.entries().back(), (testing::ProgressReport{10, 10}));

  fs::remove(archive_);
  ASSERT_TRUE(testing::run_ok(
      {"zip", "-q", "-r", "-y", "-P", "secret", archive_.string(), "jre-25"}, src_));
  r = extract();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "unsupported Zip archive: Password required to decrypt file");
}

TEST_F(ToolArchives, InfoZipStreamedWithDataDescriptors) {
  // Written to a pipe, zip cannot go back to fill in sizes: they follow each
  // entry's data in a data descriptor, between it and the next local header.
  fs::create_directories(archive_.parent_path());
  ASSERT_TRUE(testing::run_ok(
      {"sh", "-c", "zip -q -r - jre-25 | cat > \"$1\"", "sh", archive_.string()}, src_));
  Result<void> r = extract();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)), testing::summarise(expected_));
}

TEST_F(ToolArchives, PythonZipfileZip64AndHostileNames) {
  // Python writes names as given, so it can make the names an attacker would;
  // force_zip64 writes ZIP64 extra fields and end records.
  fs::create_directories(tmp_ / "data");
  testing::write_text(tmp_ / "outside", "untouched");
  testing::write_text(tmp_ / "make.py", R"(
import sys, zipfile
names = ["top/", "top/bin/java", "../../outside", "/abs/path", "C:/x/drive", "..\\..\\back",
         "./top/./dot", "top/../../../../up"]
for compression in (0, 8, 12, 14):
  with zipfile.ZipFile(sys.argv[1] + str(compression), "w", compression=compression) as z:
    for n in names:
      info = zipfile.ZipInfo(n)
      info.compress_type = compression
      with z.open(info, "w", force_zip64=True) as f:
        f.write(("data of " + n).encode() * 100)
)");
  ASSERT_TRUE(testing::run_ok({"python3", "make.py", (tmp_ / "made.zip").string()}, tmp_.path()));
  for (int compression : {0, 8, 12, 14}) {
    SCOPED_TRACE(compression);
    fs::copy_file(tmp_ / ("made.zip" + std::to_string(compression)), archive_,
                  fs::copy_options::overwrite_existing);
    Tree outside_before = testing::snapshot_tree(tmp_.path(), runtime_);
    Result<void> r = extract();
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto data = [](const std::string& n) {
      std::string s;
      for (int i = 0; i < 100; ++i) s += "data of " + n;
      return s;
    };
    EXPECT_EQ(testing::summarise(testing::runtime_tree(runtime_)),
              testing::summarise(Tree{{"top", "dir"},
                                      {"bin", "dir"},
                                      {"bin/java", data("top/bin/java")},
                                      {"outside", data("../../outside")},
                                      {"path", data("/abs/path")},
                                      {"drive", data("C:/x/drive")},
                                      {"back", data("..\\..\\back")},
                                      {"dot", data("./top/./dot")},
                                      {"up", data("top/../../../../up")}}));
    EXPECT_EQ(testing::snapshot_tree(tmp_.path(), runtime_), outside_before);
    EXPECT_EQ(testing::read_text(tmp_ / "outside"), "untouched");
  }
}

}  // namespace
}  // namespace tervold
