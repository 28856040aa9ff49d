// Starting programs on Windows: the command line is built so that the child's
// own CommandLineToArgvW gives back exactly the argument list.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
    out.push_back(text.substr(start, nul - start));
  }
  EXPECT_EQ(start, text.size()) << "the record ends with a NUL";
  return out;
}

// The arguments as the child saw them, started from a folder whose path has
// spaces and letters beyond ASCII, as a user's profile folder does.
std::vector<std::string> round_trip(const TempDir& tmp, const std::vector<std::string>& args) {
  const fs::path dir = tmp.path() / fs::path(u8"J\u00fcrgen \u00d8rsted \u0418\u0432\u0430\u043d");
  const fs::path child = dir / "child.exe";
  if (!fs::exists(child)) {
    fs::create_directories(dir);
    fs::copy_file(TERVOLD_TEST_WINDOWS_CHILD, child);
  }
  const fs::path record = dir / "argv.txt";
  fs::remove(record);
  EXPECT_TRUE(::SetEnvironmentVariableW(L"TERVOLD_TEST_ARGV_FILE", record.c_str()));
  std::vector<std::string> with_mode = {"argv"};
  with_mode.insert(with_mode.end(), args.begin(), args.end());
  Result<void> ran = run_and_wait(child, with_mode, std::chrono::seconds(60));
  EXPECT_TRUE(ran.ok()) << ran.error().message;
  if (!fs::exists(record)) return {"(the child wrote nothing)"};
  return split_at_nul(testing::read_text(record));
}

TEST(ProcessWindows, ArgumentsComeBackExactlyThroughTheChildsOwnSplitting) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"with space", "two  spaces", "\ttab", "new\nline"},
      {""},
      {"", "", "x", ""},
      {"quote\"inside", "\"", "\"\"", "\"starts", "ends\""},
      {"trailing\\", "trailing space\\", "C:\\Program Files\\", "\\\\server\\share\\"},
      {"back\\\\slashes\\\\\"quote", "\\", "\\\\", "\\\"", "a\\\\b c", "a\\b"},
      {"-XX:SharedArchiveFile=C:\\Users\\J\xC3\xBCrgen \xC3\x98rsted\\launcher.jsa",
       "-Xshare:dump"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE6\x97\xA5\xE6\x9C\xAC",
       "emoji \xF0\x9F\x98\x80"},
      {"%PATH%", "^&|<>", "*?", "'single'", "a=b;c"},
  };
  TempDir tmp;
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(round_trip(tmp, args), args);
  }
}

TEST(ProcessWindows, AProgramThatIsNotThereIsTheSystemsMessage) {
  TempDir tmp;
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "run_and_wait" : "spawn_detached");
    const fs::path missing = tmp / "missing.exe";
    Result<void> r = wait ? run_and_wait(missing, {}, std::chrono::seconds(5))
                          : spawn_detached(missing, {});
    ASSERT_FALSE(r.ok());
    // ERROR_FILE_NOT_FOUND, after the system's own words.
    EXPECT_TRUE(r.error().message.ends_with(" (os error 2)")) << r.error().message;
    EXPECT_GT(r.error().message.size(), std::string(" (os error 2)").size());
  }
}

// Given a program that starts a child of its own that would sleep for a day
// and then either outlasts the limit or ends at once; then, when the call
// returns, that child has been ended with it (the job it ran in is closed).
TEST(ProcessWindows, RunAndWaitLeavesNothingOfTheProgramRunning) {
  struct Case {
    const char* then;
    std::chrono::milliseconds limit;
    bool ok;
  };
  const Case cases[] = {
      {"hang", std::chrono::milliseconds(3000), false},
      {"exit", std::chrono::seconds(60), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    TempDir tmp;
    const fs::path pid_file = tmp / "child-id";
    Result<void> r = run_and_wait(TERVOLD_TEST_WINDOWS_CHILD,
                                  {"spawn-then", utf8::from_path(pid_file), c.then}, c.limit);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
    ASSERT_TRUE(fs::exists(pid_file));
    const DWORD id = static_cast<DWORD>(std::stoul(testing::read_text(pid_file)));
    HANDLE child = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (child == nullptr) continue;  // gone already
    // Ending a process takes effect a moment later.
    const DWORD waited = ::WaitForSingleObject(child, 10000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the program's child " << id << " still runs";
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(child, 1);
    ::CloseHandle(child);
  }
}

}  // namespace
}  // namespace tervold::platform
