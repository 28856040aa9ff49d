// The files of the data directory that the program opens by their fixed
// names are opened as regular files of their own names on Windows too: a
// device or a folder at such a name is refused, a symbolic link is opened
// as itself (FILE_FLAG_OPEN_REPARSE_POINT) and refused, and a name that
// Windows resolves to one of our own files (a short 8.3 name) is caught by
// the file's identity once it is open, before anything is truncated.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/file_lock.h"
#include "platform/file_writer.h"
#include "platform/fs.h"
#include "platform/seekable_file.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct NamedOpener {
  const char* name;
  std::function<Result<void>(const fs::path&)> open;
};

const NamedOpener kOpeners[] = {
    {"read_file",
     [](const fs::path& p) -> Result<void> {
       auto r = read_file(p, 1 << 20);
       if (!r) return r.error();
       return {};
     }},
    {"write_file", [](const fs::path& p) { return write_file(p, "written"); }},
    {"FileWriter::create",
     [](const fs::path& p) -> Result<void> {
       auto w = FileWriter::create(p);
       if (!w) return w.error();
       if (auto written = w->write(std::span<const char>("written", 7)); !written) return written;
       return w->close();
     }},
    {"SeekableFile::open",
     [](const fs::path& p) -> Result<void> {
       auto f = SeekableFile::open(p);
       if (!f) return f.error();
       return {};
     }},
    {"FileLock::try_acquire",
     [](const fs::path& p) -> Result<void> {
       auto l = FileLock::try_acquire(p);
       if (!l) return l.error();
       return {};
     }},
    {"FileLock::acquire",
     [](const fs::path& p) -> Result<void> {
       auto l = FileLock::acquire(p);
       if (!l) return l.error();
       return {};
     }},
};

// Given the null device and a folder at a file's name, every opener refuses
// them: nothing is written to the device, nothing waits, nothing changes.
TEST(RegularFilesWindows, DevicesAndFoldersAreRefused) {
  TempDir tmp;
  fs::create_directories(tmp / "folder");
  struct Case {
    const char* what;
    fs::path at;
  };
  // A device name opens the device in any folder.
  const Case cases[] = {{"the null device", tmp / "NUL"}, {"a folder", tmp / "folder"}};
  for (const NamedOpener& opener : kOpeners) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(opener.name) + ", " + c.what);
      Result<void> r = opener.open(c.at);
      ASSERT_FALSE(r.ok());
      // A folder opened for data is refused by the system itself
      // (ERROR_ACCESS_DENIED) before our own check can say so.
      const std::string ours = utf8::from_path(c.at) + " is not a regular file";
      EXPECT_TRUE(r.error().message == ours || r.error().message.ends_with(" (os error 5)"))
          << r.error().message;
    }
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));
    EXPECT_TRUE(fs::is_empty(tmp / "folder"));
  }
}

// Given one of our files under a name that is not 8.3, its short name opens
// it too; writing under that name is refused when the file is to be kept
// apart, and the file keeps its content.
TEST(RegularFilesWindows, AShortNameOfAFileToKeepApartIsRefused) {
  TempDir tmp;
  const fs::path own = tmp / "prestarter-config.json";
  testing::write_text(own, "settings");
  wchar_t buffer[32768];
  const DWORD n = ::GetShortPathNameW(own.c_str(), buffer, 32768);
  ASSERT_GT(n, 0u);
  const fs::path alias(std::wstring(buffer, n));
  if (alias.filename() == own.filename()) {
    GTEST_SKIP() << "this volume makes no short names";
  }
  const std::vector<fs::path> keep_apart = {tmp / "Launcher.jar", own};
  auto refused = FileWriter::create(alias, keep_apart);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            utf8::from_path(alias) + " is the same file as " + utf8::from_path(own));
  EXPECT_EQ(testing::read_text(own), "settings");

  // Another file is written as always.
  auto other = FileWriter::create(tmp / "bellsoft-jre25+37-windows-amd64-full.zip", keep_apart);
  ASSERT_TRUE(other.ok()) << other.error().message;
  ASSERT_TRUE(other->write(std::span<const char>("archive", 7)).ok());
  ASSERT_TRUE(other->close().ok());
  EXPECT_EQ(testing::read_text(own), "settings");
}

// Symbolic links need a privilege or developer mode on Windows, and Wine
// makes none; where one can be made, no opener goes through it.
TEST(RegularFilesWindows, SymbolicLinksAreNotFollowed) {
  TempDir tmp;
  const fs::path target = tmp / "victim";
  testing::write_text(target, "precious");
  const fs::path link = tmp / ".launcher-etag";
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), kAllowUnprivileged)) {
    GTEST_SKIP() << "this system makes no symbolic links here (error " << ::GetLastError() << ")";
  }
  // Wine 8 reports success and makes nothing.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system reports a symbolic link made but makes none";
  }
  for (const NamedOpener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    Result<void> r = opener.open(link);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, utf8::from_path(link) + " is not a regular file");
    EXPECT_EQ(testing::read_text(target), "precious");
  }
}

}  // namespace
}  // namespace tervold::platform
