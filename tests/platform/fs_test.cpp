#include "platform/fs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "support/in_child.h"
#include "support/os_error_text.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

using testing::TempDir;

// Given whatever may sit at a small file's path, read_file returns a regular
// file whole and fails at once, without blocking or reading on, for the rest.
TEST(ReadFile, TakesOnlyRegularFilesUpToTheCap) {
  TempDir dir;
  testing::write_text(dir / "small", "tag");
  testing::write_text(dir / "exact", std::string(16, 'x'));
  testing::write_text(dir / "large", std::string(17, 'x'));
  std::filesystem::create_directory(dir / "dir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    std::filesystem::path path;
    bool ok;
    std::string text_or_error;
  };
  const Case cases[] = {
      {dir / "small", true, "tag"},
      {dir / "exact", true, std::string(16, 'x')},
      {dir / "large", false, (dir / "large").string() + " is larger than 16 bytes"},
      {dir / "dir", false, (dir / "dir").string() + " is not a regular file"},
      {dir / "fifo", false, (dir / "fifo").string() + " is not a regular file"},
      {"/dev/zero", false, "/dev/zero is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto got = read_file(c.path, 16);
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().message, c.text_or_error);
  }
}

namespace fs = std::filesystem;

// The user nobody, whom file permissions bind; nullopt when this process
// cannot switch to it (not root, or no such user).
std::optional<std::pair<uid_t, gid_t>> nobody() {
  const struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr || ::geteuid() != 0) return std::nullopt;
  return std::pair(pw->pw_uid, pw->pw_gid);
}

// Given whatever an earlier run, a hostile archive or a user left at the
// path, the result is a new empty regular file there and nothing else
// changed: no link is followed and no other name of a file is truncated.
// Run as root and again as nobody, whom file permissions bind.
TEST(ReplaceWithEmptyFile, WhateverIsThereNeverCarriesTheWrite) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    std::string error;  // empty: the new file is expected
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, ""},
      {"file with data",
       [](const fs::path& at, const fs::path&) { testing::write_text(at, "old"); }, ""},
      {"read-only file",
       [](const fs::path& at, const fs::path&) {
         testing::write_text(at, "old");
         fs::permissions(at,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       ""},
      {"link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "victim", at);
       },
       ""},
      {"dangling link",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "absent", at);
       },
       ""},
      {"link to a directory",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_directory_symlink(outside, at);
       },
       ""},
      {"second name of a file outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_hard_link(outside / "victim", at);
       },
       ""},
      {"directory",
       [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inner"); },
       testing::os_error_text(std::errc::is_a_directory)},
  };
  for (bool unprivileged : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (unprivileged ? " as nobody" : " as this user"));
      TempDir tmp;
      const fs::path dir = tmp / "JRE-25";
      const fs::path outside = tmp / "outside";
      fs::create_directories(dir);
      fs::create_directories(outside);
      testing::write_text(outside / "victim", "precious");
      const fs::path at = dir / "marker";
      c.plant(at, outside);
      auto replace = [&at]() -> std::string {
        Result<void> r = replace_with_empty_file(at);
        return r ? "" : r.error().message;
      };
      std::string got;
      if (unprivileged) {
        const auto user = nobody();
        if (!user) GTEST_SKIP() << "cannot switch to an unprivileged user";
        // Only the runtime directory and what is in it are theirs; what lies
        // outside stays root's.
        ASSERT_EQ(::lchown(dir.c_str(), user->first, user->second), 0);
        if (fs::is_symlink(at) || fs::exists(at)) {
          ASSERT_EQ(::lchown(at.c_str(), user->first, user->second), 0);
        }
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        auto child = testing::in_child({.user = "nobody"}, replace);
        got = child.returned ? child.text : "child failed: " + child.failure;
      } else {
        got = replace();
      }
      EXPECT_EQ(got, c.error);
      EXPECT_EQ(testing::read_text(outside / "victim"), "precious");
      EXPECT_FALSE(fs::exists(outside / "absent"));
      struct stat st;
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      if (c.error.empty()) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_nlink, 1u);
      } else {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
      }
    }
  }
}

TEST(ReplaceWithEmptyFile, MissingParentIsTheSystemsError) {
  TempDir tmp;
  Result<void> r = replace_with_empty_file(tmp / "absent" / "marker");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, testing::os_error_text(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace tervold::platform
