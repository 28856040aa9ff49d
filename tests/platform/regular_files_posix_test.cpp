// The files of the data directory that the program opens by their fixed
// names (the locks, the tag, the settings, the archive) are opened as
// regular files of their own names: a symbolic link there is not followed,
// and a named pipe, a device or a directory is refused at once. Whatever is
// planted at such a name then changes nothing anywhere.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/file_writer.h"
#include "platform/fs.h"
#include "platform/seekable_file.h"
#include "support/os_error_text.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Opener = std::function<Result<void>(const fs::path&)>;

struct NamedOpener {
  const char* name;
  Opener open;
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

// Everything below root: path -> type and content, links as their text.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      line += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      line += " = " + testing::read_text(e.path());
    } else {
      line += " (" + std::to_string(static_cast<int>(e.symlink_status().type())) + ")";
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RegularFiles, WhatIsNotARegularFileOfItsNameIsRefusedAndLeftAlone) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path outside = tmp / "outside";
  const std::string loop = testing::os_error_text(std::errc::too_many_symbolic_link_levels);
  const std::string no_reader = testing::os_error_text(std::errc::no_such_device_or_address);
  const std::string is_dir = testing::os_error_text(std::errc::is_a_directory);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    // The failure's possible texts: a pipe or a directory opened for
    // writing alone is refused by the system itself, before our check.
    std::vector<std::string> errors;
  };
  const fs::path at = data / ".launcher.lock";
  const std::string not_regular = at.string() + " is not a regular file";
  const Case cases[] = {
      {"a dangling link",
       [&](const fs::path& p) { fs::create_symlink(outside / "new", p); },
       {loop}},
      {"a link to a file outside",
       [&](const fs::path& p) { fs::create_symlink(outside / "victim", p); },
       {loop}},
      {"a link to the null device",
       [&](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       {loop}},
      {"a named pipe",
       [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       {not_regular, no_reader}},
      {"a directory", [&](const fs::path& p) { fs::create_directory(p); }, {not_regular, is_dir}},
  };
  for (const NamedOpener& opener : kOpeners) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(opener.name) + ", " + c.what);
      fs::remove_all(tmp.path() / "data");
      fs::remove_all(outside);
      fs::create_directories(data);
      fs::create_directories(outside);
      testing::write_text(outside / "victim", "precious");
      c.plant(at);
      const auto before = listing(tmp.path());
      Result<void> r = opener.open(at);
      ASSERT_FALSE(r.ok());
      EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), r.error().message), c.errors.end())
          << r.error().message;
      EXPECT_EQ(listing(tmp.path()), before);
    }
    // A regular file is what each of them takes.
    SCOPED_TRACE(std::string(opener.name) + ", a regular file");
    testing::write_text(data / "plain", "plain");
    Result<void> r = opener.open(data / "plain");
    EXPECT_TRUE(r.ok()) << r.error().message;
  }
}

// Given a file that another name (a hard link here; on Windows also a short
// 8.3 name) leads to, writing through that name is refused when the file is
// one to keep apart, before anything is truncated.
TEST(RegularFiles, AFileToKeepApartIsNotWrittenUnderAnotherName) {
  TempDir tmp;
  const fs::path own = tmp / "Launcher.jar";
  testing::write_text(own, "the launcher");
  fs::create_hard_link(own, tmp / "alias.zip");
  const std::vector<fs::path> keep_apart = {tmp / "prestarter-config.json", own};

  auto refused = FileWriter::create(tmp / "alias.zip", keep_apart);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            (tmp / "alias.zip").string() + " is the same file as " + own.string());
  EXPECT_EQ(testing::read_text(own), "the launcher");

  // Any other file, new or old, is written as always.
  testing::write_text(tmp / "old.zip", "older content");
  for (const char* name : {"new.zip", "old.zip"}) {
    SCOPED_TRACE(name);
    auto w = FileWriter::create(tmp / name, keep_apart);
    ASSERT_TRUE(w.ok()) << w.error().message;
    ASSERT_TRUE(w->write(std::span<const char>("archive", 7)).ok());
    ASSERT_TRUE(w->close().ok());
    EXPECT_EQ(testing::read_text(tmp / name), "archive");
  }
  EXPECT_EQ(testing::read_text(own), "the launcher");
}

TEST(RegularFiles, ANewFileIsMadeOnlyWhereNothingIs) {
  TempDir tmp;
  testing::write_text(tmp / "outside", "precious");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  fs::create_symlink(tmp / "outside", tmp / "link");
  testing::write_text(tmp / "file", "old");
  for (const char* name : {"dangling", "link", "file"}) {
    SCOPED_TRACE(name);
    auto w = FileWriter::create_new(tmp / name);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message, testing::os_error_text(std::errc::file_exists));
  }
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_EQ(testing::read_text(tmp / "outside"), "precious");
  auto fresh = FileWriter::create_new(tmp / "fresh");
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
}

}  // namespace
}  // namespace tervold::platform
