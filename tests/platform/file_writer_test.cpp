#include "platform/file_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

Result<void> write(FileWriter& file, std::string_view text) {
  return file.write(std::span(text.data(), text.size()));
}

TEST(FileWriter, WritesFromTheStartAndAppends) {
  TempDir dir;
  const auto path = dir / "archive";
  write_text(path, "an older and longer file");
  auto file = FileWriter::create(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(write(*file, "first ").ok());
  ASSERT_TRUE(write(*file, "second").ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(read_text(path), "first second");
}

TEST(FileWriter, TruncateStartsTheFileOverThroughTheSameHandle) {
  // Given a file written, emptied and written again: only the last writes
  // remain, from its first byte, with no hole where the old bytes were.
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"a long first attempt", "short"},
      {"short", "a longer second attempt"},
      {"something", ""},
      {"", "from nothing"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " / " + c.after);
    const auto path = dir / "archive";
    auto file = FileWriter::create(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(write(*file, c.before).ok());
    auto emptied = file->truncate();
    ASSERT_TRUE(emptied.ok()) << emptied.error().message;
    EXPECT_EQ(read_text(path), "");
    ASSERT_TRUE(write(*file, c.after).ok());
    ASSERT_TRUE(file->close().ok());
    EXPECT_EQ(read_text(path), c.after);
  }
}

}  // namespace
}  // namespace tervold::platform
