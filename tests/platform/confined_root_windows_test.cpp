// Windows' own traps for ConfinedRoot: names Windows would read as something
// else, junctions planted below the root, the read-only attribute, and link
// creation that needs a privilege.

#include "platform/win32.h"  // windows.h, before the headers that need it

#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/confined_root.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

namespace fs = std::filesystem;
using Rel = std::vector<std::string>;
using testing::read_text;
using testing::TempDir;

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void> write_file(ConfinedRoot& root, const Rel& rel, const std::string& text,
                        unsigned mode = 0644) {
  Result<ConfinedFile> f = root.create_file(rel, mode, Parents::kCreate);
  if (!f) return f.error();
  if (auto w = f->write(bytes(text)); !w) return w;
  return f->close();
}

DWORD attributes(const fs::path& p) { return ::GetFileAttributesW(p.c_str()); }

// The system's text for a failure ends in " (os error N)" after some words
// of its own; the words differ between Windows and Wine, the number does not.
void expect_os_error(const Error& e, DWORD code) {
  const std::string tail = " (os error " + std::to_string(code) + ")";
  ASSERT_GT(e.message.size(), tail.size()) << e.message;
  EXPECT_TRUE(e.message.ends_with(tail)) << e.message;
}

// A junction at link leading to target, as a user or another program could
// plant it; the error code when the system cannot make one (Wine cannot).
DWORD make_junction(const fs::path& link, const fs::path& target) {
  fs::create_directory(link);
  win32::Handle dir(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!dir.valid()) return ::GetLastError();
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  // Mount point data: tag, length, reserved, then the two names' offsets and
  // lengths, then both names, each ending in a NUL.
  std::vector<std::uint8_t> buffer(16 + (substitute.size() + print.size() + 2) * 2);
  auto put16 = [&](size_t at, size_t v) {
    buffer[at] = static_cast<std::uint8_t>(v);
    buffer[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(),
              (print.size() + 1) * 2);
  DWORD returned = 0;
  if (!::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    const DWORD code = ::GetLastError();
    dir.reset();
    fs::remove(link);
    return code;
  }
  return ERROR_SUCCESS;
}

// Names that Windows would strip, split or send to a device are refused in
// any position, before anything is made; their near relatives still work.
TEST(ConfinedRootWindows, NamesWindowsReadsOtherwiseAreRefused) {
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  ConfinedRoot root(rt);
  ASSERT_TRUE(root.create_dir(Rel{}, 0755, Parents::kMustExist));
  const std::vector<std::string> refused = {
      "C:",        "C:x",       "a:b",      "file.txt:stream", "file.txt::$DATA",
      "\\\\srv\\share", "\\\\?\\C:\\x", "a\\b", "CON",       "con",
      "Con.txt",   "NUL",       "nul.tar.gz", "AUX",           "prn.",
      "PRN",       "COM1",      "com9.log", "LPT1",            "lpt5.dll",
      "COM\xC2\xB9", "CON .txt", "trailing.", "trailing ",     "...",
      "dir. ",
  };
  const std::string invalid = os_error(std::errc::invalid_argument).message;
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    for (const Rel& rel : {Rel{name}, Rel{name, "f"}, Rel{"ok", name}}) {
      Result<ConfinedFile> f = root.create_file(rel, 0644, Parents::kCreate);
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().message, invalid);
      Result<void> d = root.create_dir(rel, 0755, Parents::kCreate);
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().message, invalid);
    }
  }
  EXPECT_TRUE(fs::is_empty(rt));

  const std::vector<std::string> accepted = {
      "CONSOLE", "COM10",          "LPT",        "aux_",   "con-x",       "nullable.txt",
      ".hidden", "a.b",            "a b",        "COMX",   "J\xC3\xBCrgen \xC3\x98rsted",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"};
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(root.create_dir(Rel{name}, 0755, Parents::kMustExist));
    Result<void> w = write_file(root, Rel{name, name}, name);
    ASSERT_TRUE(w.ok()) << w.error().message;
    const fs::path dir = rt / fs::path(std::u8string(name.begin(), name.end()));
    EXPECT_EQ(read_text(dir / dir.filename()), name);
  }
}

// An entry whose destination would be longer than any Windows path can be
// (32,767 characters) is refused before anything of it is made: unpacked
// one step at a time it would leave a tree that no Windows tool can open or
// delete. Paths past the old 260 characters still work.
TEST(ConfinedRootWindows, EntriesBeyondTheLongestWindowsPathAreRefused) {
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  ConfinedRoot root(rt);
  ASSERT_TRUE(root.create_dir(Rel{}, 0755, Parents::kMustExist));
  const std::string step(200, 'd');

  const Rel long_but_fine(4, step);  // some 800 characters
  Result<void> w = write_file(root, long_but_fine, "deep");
  ASSERT_TRUE(w.ok()) << w.error().message;

  Rel too_deep(170, step);  // some 34,000 characters
  too_deep[0] = "other";
  Result<ConfinedFile> f = root.create_file(too_deep, 0644, Parents::kCreate);
  ASSERT_FALSE(f.ok());
  expect_os_error(f.error(), ERROR_FILENAME_EXCED_RANGE);
  Result<void> d = root.create_dir(too_deep, 0755, Parents::kCreate);
  ASSERT_FALSE(d.ok());
  expect_os_error(d.error(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(fs::exists(rt / "other"));
}

// A data directory whose path holds spaces and letters beyond ASCII, as a
// user's profile folder does.
TEST(ConfinedRootWindows, RootBelowAUserNameWithSpacesAndNonAsciiLetters) {
  TempDir tmp;
  const fs::path rt = tmp.path() / fs::path(u8"J\u00fcrgen \u00d8rsted \u0418\u0432\u0430\u043d") / "rt";
  ConfinedRoot root(rt);
  Result<void> w = write_file(root, Rel{"bin", "java.exe"}, "program");
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_EQ(read_text(rt / "bin" / "java.exe"), "program");
}

// Given a junction planted inside the root that leads outside it, then
// nothing is written through it, no directory is taken for it, and a file in
// its place replaces the junction itself.
TEST(ConfinedRootWindows, PlantedJunctionsAreNeverFollowed) {
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  const fs::path outside = tmp / "outside";
  fs::create_directories(rt);
  fs::create_directories(outside);
  testing::write_text(outside / "secret", "secret");
  if (const DWORD code = make_junction(rt / "lnk", outside); code != ERROR_SUCCESS) {
    // Wine 8 has no reparse points at all, so nothing can be planted there.
    GTEST_SKIP() << "this system makes no junctions (error " << code << ")";
  }
  ASSERT_NE(attributes(rt / "lnk") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  {
    ConfinedRoot root(rt);
    Result<void> w = write_file(root, Rel{"lnk", "secret"}, "new");
    ASSERT_FALSE(w.ok());
    expect_os_error(w.error(), 4395);  // ERROR_REPARSE_POINT_ENCOUNTERED
    Result<void> deeper = write_file(root, Rel{"lnk", "sub", "f"}, "new");
    ASSERT_FALSE(deeper.ok());
    EXPECT_FALSE(fs::exists(outside / "sub"));
    Result<void> d = root.create_dir(Rel{"lnk"}, 0755, Parents::kMustExist);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, os_error(std::errc::file_exists).message);
    EXPECT_FALSE(root.set_dir_mode(Rel{"lnk"}, 0755).ok());
  }
  EXPECT_EQ(read_text(outside / "secret"), "secret");

  ConfinedRoot root(rt);
  Result<void> w = write_file(root, Rel{"lnk"}, "in place of the junction");
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_EQ(attributes(rt / "lnk") & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            0u);
  EXPECT_EQ(read_text(rt / "lnk"), "in place of the junction");
  EXPECT_EQ(read_text(outside / "secret"), "secret");
}

// The owner-write bit is the read-only attribute; a read-only file from an
// earlier install is still replaced, and a directory is never left read-only.
TEST(ConfinedRootWindows, OwnerWriteIsTheReadOnlyAttribute) {
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  ConfinedRoot root(rt);
  struct Case {
    unsigned mode;
    bool read_only;
  };
  for (const Case& c : {Case{0444, true}, Case{0644, false}, Case{0555, true}, Case{0200, false},
                        Case{0000, true}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    const std::string name = "f" + std::to_string(c.mode);
    // At creation, and later through set_mode on a file made writable.
    ASSERT_TRUE(write_file(root, Rel{"made", name}, "x", c.mode));
    EXPECT_EQ((attributes(rt / "made" / name) & FILE_ATTRIBUTE_READONLY) != 0, c.read_only);
    Result<ConfinedFile> f = root.create_file(Rel{"set", name}, 0644, Parents::kCreate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(bytes("x")));
    ASSERT_TRUE(f->set_mode(c.mode));
    ASSERT_TRUE(f->write(bytes("y"))) << "the open handle still writes";
    ASSERT_TRUE(f->close());
    EXPECT_EQ((attributes(rt / "set" / name) & FILE_ATTRIBUTE_READONLY) != 0, c.read_only);
    EXPECT_EQ(read_text(rt / "set" / name), "xy");
  }

  // A second install over the read-only files of the first.
  ConfinedRoot again(rt);
  Result<void> w = write_file(again, Rel{"made", "f444"}, "second");
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_EQ(read_text(rt / "made" / "f444"), "second");

  ASSERT_TRUE(::SetFileAttributesW((rt / "made").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(again.create_dir(Rel{"made"}, 0555, Parents::kMustExist));
  EXPECT_EQ(attributes(rt / "made") & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(::SetFileAttributesW((rt / "made").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(again.set_dir_mode(Rel{"made"}, 0555));
  EXPECT_EQ(attributes(rt / "made") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(ConfinedRootWindows, TimesHolesAndEnds) {
  TempDir tmp;
  ConfinedRoot root(tmp / "rt");
  Result<ConfinedFile> f = root.create_file(Rel{"sparse"}, 0644, Parents::kCreate);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write(bytes("ab")));
  ASSERT_TRUE(f->skip(3));
  ASSERT_TRUE(f->write(bytes("c")));
  ASSERT_TRUE(f->skip(2));
  ASSERT_TRUE(f->end_here());
  ASSERT_TRUE(f->set_times(1'700'000'000));
  ASSERT_TRUE(f->close());

  // The times first: reading the file may set its access time.
  win32::Handle h(::CreateFileW((tmp / "rt" / "sparse").c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h.valid());
  FILETIME access, write;
  ASSERT_TRUE(::GetFileTime(h.get(), nullptr, &access, &write));
  const auto seconds = [](FILETIME t) {
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
  };
  EXPECT_EQ(seconds(write), 1'700'000'000);
  EXPECT_EQ(seconds(access), 1'700'000'000);
  h.reset();
  EXPECT_EQ(read_text(tmp / "rt" / "sparse"), std::string("ab\0\0\0c\0\0", 8));
}

// A hard link is a second name of the same file; its source must be a file.
TEST(ConfinedRootWindows, HardLinksNameTheSameFile) {
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  ConfinedRoot root(rt);
  ASSERT_TRUE(write_file(root, Rel{"bin", "java.exe"}, "program"));
  ASSERT_TRUE(write_file(root, Rel{"lib", "java.exe"}, "old"));
  Result<void> r = root.hard_link(Rel{"bin", "java.exe"}, Rel{"lib", "java.exe"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read_text(rt / "lib" / "java.exe"), "program");
  // One file: what is written through one name is read through the other.
  testing::write_text(rt / "bin" / "java.exe", "changed");
  EXPECT_EQ(read_text(rt / "lib" / "java.exe"), "changed");
  EXPECT_FALSE(root.hard_link(Rel{"bin"}, Rel{"lib", "dir"}).ok());
  EXPECT_FALSE(root.hard_link(Rel{"bin", "missing"}, Rel{"lib", "x"}).ok());
}

// Symbolic links need a privilege most users lack (and Wine makes none):
// then the system's refusal is the failure and no entry is left behind.
// Where the link is made, it is a relative link with Windows separators.
TEST(ConfinedRootWindows, SymbolicLinksAreMadeOrRefusedInTheSystemsWords) {
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  ConfinedRoot root(rt);
  ASSERT_TRUE(write_file(root, Rel{"lib", "server", "libjvm.dll"}, "jvm"));
  ASSERT_TRUE(root.create_dir(Rel{"bin"}, 0755, Parents::kMustExist));
  Result<void> r = root.symlink(Rel{"bin", "jvm.dll"}, "../lib/server/libjvm.dll");
  if (!r.ok()) {
    // Not made: ERROR_PRIVILEGE_NOT_HELD on Windows, ERROR_NOT_SUPPORTED on
    // Wine, ERROR_INVALID_FUNCTION on a file system without reparse points.
    const std::string& m = r.error().message;
    EXPECT_TRUE(m.ends_with(" (os error 1314)") || m.ends_with(" (os error 50)") ||
                m.ends_with(" (os error 1)"))
        << m;
    EXPECT_GT(m.find(" (os error "), 0u) << m;
    EXPECT_FALSE(fs::exists(fs::symlink_status(rt / "bin" / "jvm.dll")));
  } else {
    EXPECT_TRUE(fs::is_symlink(rt / "bin" / "jvm.dll"));
    EXPECT_EQ(fs::read_symlink(rt / "bin" / "jvm.dll"), fs::path("..\\lib\\server\\libjvm.dll"));
    EXPECT_EQ(read_text(rt / "bin" / "jvm.dll"), "jvm");
  }
  // Steps Windows would read otherwise are refused before anything is made.
  for (const std::string target : {"..\\x", "a/C:b", "a/CON", "a./b", "../../x"}) {
    SCOPED_TRACE(target);
    Result<void> bad = root.symlink(Rel{"bin", "bad"}, target);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, os_error(std::errc::invalid_argument).message);
  }
}

}  // namespace
}  // namespace tervold::platform
