// The windowed start as a whole process: exit statuses and what goes to
// standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold::testing {
namespace {

// The host runs the windowed start with the test page's window module in the
// given scenario; its standard error is captured.
ToolResult run_host(const std::vector<std::string>& args) {
  ToolRun run{.argv = {TERVOLD_TEST_SHELL_HOST}, .out = Output::kDiscard};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  return run_tool(run);
}

TEST(WindowedStart, CloseAppEndsWithZeroWhileTheRunIsBusy) {
  TempDir dir;
  auto ended = run_host({"close-while-busy", (dir / "started").string()});
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  // The run really was under way (the page saw its events before closing).
  EXPECT_EQ(read_text(dir / "started"), "started");
}

// The program's own handler behind the real bridge: a name that only begins
// like close_app or start_download (a NUL follows) neither ends the
// application nor starts a run; the page then starts one run and closes.
TEST(WindowedStart, NamesWithANulAreNotCommands) {
  TempDir dir;
  auto ended = run_host({"nul-names", (dir / "started").string()});
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  EXPECT_EQ(read_text(dir / "started"), "started");
}

TEST(WindowedStart, FailuresEndWithOneLineAndTheirStatus) {
  struct Case {
    const char* scenario;
    int status;
    const char* err;  // the whole of standard error, or its start
    bool whole;
  };
  const Case cases[] = {
      {"config-fails", 101,
       "application context failed during creation: the window record is empty\n", true},
      {"no-module", 1, "cannot load the window module /nonexistent/tervold-shell.so: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto ended = run_host({c.scenario});
    EXPECT_EQ(ended.exit_status, c.status);
    if (c.whole) {
      EXPECT_EQ(ended.err, c.err);
    } else {
      EXPECT_EQ(ended.err.rfind(c.err, 0), 0u) << ended.err;
      EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
    }
  }
}

}  // namespace
}  // namespace tervold::testing
