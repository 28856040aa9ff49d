#pragma once

// Starting other programs from a test: the machine's tools (7zz, zip, tar,
// java, openssl...), helper programs of this build and the program under
// test. Always with an argument vector, never through a shell's command line,
// so a path with a quote or a space in it is just a path.
//
// Every child starts with standard input empty, the default action for every
// signal (whatever this test process ignores: the loopback servers ignore
// SIGPIPE) and in a process group of its own, so that a time limit or kill()
// also ends what the child started.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervold::testing {

// Where a child's standard output or error goes.
enum class Output {
  kCapture,  // into ToolResult::out or ::err
  kDiscard,  // the null device
  kClosed,   // a pipe whose reading end is closed before the child starts:
             // every write fails
};

struct ToolRun {
  // The program and its arguments. A program name without a directory part
  // is looked up in PATH.
  std::vector<std::string> argv{};
  // Where the child starts; empty: this process's working directory.
  std::filesystem::path work_dir{};
  // Set in the child's environment on top of this process's; an empty value
  // removes the variable.
  std::map<std::string, std::string> env{};
  Output out = Output::kCapture;
  Output err = Output::kCapture;
  // Past it run_tool kills the child's process group and reports timed_out.
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
};

struct ToolResult {
  std::string command;   // argv joined by spaces, for messages
  int exit_status = -1;  // -1 when the child did not exit by itself
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
  std::string out, err;  // what was captured

  bool ok() const { return exit_status == 0; }
  // "COMMAND: exited with 2" (or "ended by signal 9", "timed out"), then
  // standard error when any was captured; for assertion messages.
  std::string describe() const;
};

// Runs the child to its end or its time limit. Throws std::runtime_error
// when it cannot be started (no such program, not executable).
ToolResult run_tool(const ToolRun& run);

// The common case: runs `argv` in `work_dir` with its output captured;
// success when it exited with 0, else a failure carrying describe()'s text:
//   ASSERT_TRUE(run_ok({"zip", "-q", "-r", "out.zip", "dir"}, tmp));
::testing::AssertionResult run_ok(const std::vector<std::string>& argv,
                                  const std::filesystem::path& work_dir = {});

// A child that runs while the test goes on (a program with a window, a host
// of the window module). Its standard output and error go to files (Output
// kCapture means that file here; time_limit is not used). Killed with its
// process group when the object goes.
class StartedTool {
 public:
  StartedTool(const ToolRun& run, const std::filesystem::path& out_file,
              const std::filesystem::path& err_file);
  ~StartedTool();
  StartedTool(const StartedTool&) = delete;
  StartedTool& operator=(const StartedTool&) = delete;

  // The exit status once the child has exited within the wait, -1 when it
  // was ended by a signal, nothing while it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  // Ends the child and its process group at once and reaps it.
  void kill();

 private:
  std::int64_t id_ = -1;  // the process id
  std::optional<int> status_;
};

}  // namespace tervold::testing
