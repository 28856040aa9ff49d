// extract_runtime_archive picks the kind by the exact package type: a real
// tar.gz (made by tar) and a real ZIP, each offered under every name.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/extract_zip_tree.h"
#include "lib/install/extract.h"
#include "support/recorder.h"
#include "support/temp_dir.h"
#include "support/tool.h"
#include "support/zip_fixture.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;

TEST(ExtractRuntimeArchive, OnlyExactTarGzTakesTheTarPath) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "src" / "jre" / "bin");
  testing::write_text(tmp / "src" / "jre" / "bin" / "java", std::string(100000, 'j'));
  ASSERT_TRUE(testing::run_ok(
      {"tar", "-czf", (tmp / "runtime.tar.gz").string(), "-C", (tmp / "src").string(), "jre"}));
  testing::write_text(tmp / "runtime.zip",
                      testing::make_zip({{.name = "jre/bin/java", .data = "zip"}}));
  const std::uint64_t tar_size = fs::file_size(tmp / "runtime.tar.gz");
  const fs::path runtime = tmp / "JRE-25";

  const char* not_tar[] = {"zip", "",   "TAR.GZ",  "Tar.gz",  "tgz",
                           "tar", "gz", "tar.gz ", " tar.gz", "tar.gzip"};
  for (const char* type : not_tar) {
    SCOPED_TRACE(std::string("'") + type + "'");
    fs::remove_all(runtime);
    testing::ProgressRecorder events;
    Result<void> r = extract_runtime_archive(tmp / "runtime.zip", runtime, type, events.progress());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(testing::read_text(runtime / "bin" / "java"), "zip");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.entries()[0], (testing::ProgressReport{1, 1}));

    // The tar.gz under the same name is read as ZIP and refused as one.
    r = extract_runtime_archive(tmp / "runtime.tar.gz", runtime, type, events.progress());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "invalid Zip archive: could not find central directory end");
  }

  // "tar.gz": counts of archive bytes read, total the file's size. Reading
  // may stop at the end-of-archive block, so the last count can stay below.
  fs::remove_all(runtime);
  testing::ProgressRecorder events;
  Result<void> r =
      extract_runtime_archive(tmp / "runtime.tar.gz", runtime, "tar.gz", events.progress());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(testing::read_text(runtime / "bin" / "java"), std::string(100000, 'j'));
  ASSERT_NE(events.size(), 0u);
  std::uint64_t last = 0;
  for (const testing::ProgressReport& e : events.entries()) {
    EXPECT_EQ(e.total, tar_size);
    EXPECT_GE(e.done, last);
    EXPECT_LE(e.done, e.total);
    last = e.done;
  }
  EXPECT_GT(last, 0u);
}

}  // namespace
}  // namespace tervold
