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

// From now on the system loads a library that the program names without a
// path, and every library such a library needs, from its own folder only
// (Windows: System32), never from the program's folder or the current one,
// where anyone may have put a DLL of the same name (a program downloaded
// into Downloads sits beside everything else downloaded there). A library
// loaded by its full path (platform::load_library) is unaffected. Call it
// first thing, before anything can load one; nothing on POSIX systems,
// whose loader looks in no such folder.
void restrict_library_search();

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

// The spelling of path to hand to a program we start, as the program itself
// or inside one of its arguments, for a program that reads its command line
// in the system's 8-bit code page and opens files without long-path support
// (the Windows Java launcher does both): path itself when every character
// survives that code page and it is shorter than 260 characters (MAX_PATH);
// otherwise its short 8.3 form (the longest leading part that exists, in the
// volume's short names, then the rest as given) when that serves. Fails
// with a message that names path and says which of the two it is when
// nothing serves, mostly a volume that keeps no short names. On POSIX
// systems, whose programs take any path as bytes, path as it is.
Result<std::filesystem::path> path_for_child(const std::filesystem::path& path);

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
// error discarded, and waits for it to end for at most time_limit. A console
// program gets no console window (on Windows): nothing shows while it runs,
// and nobody can end it by closing one. Success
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
