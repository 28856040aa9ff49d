#pragma once

// Starting child processes with an exact argument vector (no shell, no
// quoting to get wrong).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace tervold::platform {

// From now on a write to a pipe or socket that nobody reads fails with an
// error instead of ending this process (SIGPIPE on POSIX; Windows has no such
// signal). Programs started afterwards still get the default. Call it before
// any thread is started that might write.
void ignore_broken_pipes();

// Ends this process at once with status. Standard output and error are
// flushed; no destructor, exit handler or library clean-up runs, so a thread
// still at work and the window's libraries are never torn down under each
// other.
[[noreturn]] void end_process_now(int status);

// This process's id.
std::uint64_t current_process_id();

// Whether a process with this id runs on this machine now, whoever owns it.
// Ids are reused, so true says only that the id is taken; false is sure.
bool process_running(std::uint64_t id);

// Every started program gets the default action for every signal, an empty
// signal mask and only the standard descriptors, whatever this process has
// ignored, blocked or left open.

// Starts program with args (argv[1..]) and returns once the process exists.
// The child inherits the environment, the current directory and the standard
// handles, and is never waited for; it is reaped in the background so that no
// zombie is left while this process lives. A program that cannot be started
// (missing, not executable) is an error with the system's message.
Result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// Starts program with args, standard input closed and standard output and
// error discarded, and waits for it to end for at most time_limit. Success
// means the process was started and ended within the limit; its exit status
// is not looked at. The program runs with whatever it starts in a group of
// its own (a process group on POSIX systems, a job object that ends its
// processes when closed on Windows): at the limit the whole group is killed,
// and when the call returns, however the program ended, nothing of the
// group is left running (on POSIX, a process that left the group on purpose
// escapes this).
Result<void> run_and_wait(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::chrono::milliseconds time_limit);

}  // namespace tervold::platform
