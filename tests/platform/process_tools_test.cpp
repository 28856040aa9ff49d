#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "support/java_fixture.h"
#include "support/os_error_text.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

using testing::TempDir;

// A limit that a program which ends by itself never reaches.
constexpr std::chrono::milliseconds kGenerous = std::chrono::minutes(10);

TEST(OsError, SystemTextThenCode) {
  EXPECT_EQ(os_error(std::errc::no_such_file_or_directory).message,
            "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(std::errc::permission_denied).message, "Permission denied (os error 13)");
}

TEST(Process, SpawnDetachedPassesExactArgumentsAndInheritsDirectory) {
  // Given a script that records its arguments, one per line, and its
  // directory; then arguments with spaces and quotes arrive unchanged.
  TempDir dir;
  auto script = dir / "record.sh";
  testing::write_text(script,
                      "#!/bin/sh\nout=\"$1\"; shift\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                      "pwd >> \"$out.tmp\"; mv \"$out.tmp\" \"$out\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto out = dir / "args with space.txt";
  ASSERT_TRUE(spawn_detached(script, {out.string(), "-Dx=true", "a b \"c\"", ""}).ok());
  for (int i = 0; i < 500 && !path_exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_text(out),
            "-Dx=true\na b \"c\"\n\n" + std::filesystem::current_path().string() + "\n");
}

// Children of this process as the kernel lists them, zombies included. A
// thread may end between the listing and the read (the one that reaps a
// detached child does): it has no children left to list.
std::string children_of_self() {
  std::string all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children", std::ios::binary);
    if (!children) continue;
    all.append(std::istreambuf_iterator<char>(children), std::istreambuf_iterator<char>());
  }
  return all;
}

// Waits up to 5 s for every child of this process to be gone.
std::string children_after_they_end() {
  for (int i = 0; i < 500 && !children_of_self().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return children_of_self();
}

TEST(Process, SpawnedChildIsReapedAfterItEnds) {
  // Children that earlier tests started may still be finishing.
  ASSERT_EQ(children_after_they_end(), "");
  ASSERT_TRUE(spawn_detached("/bin/true", {}).ok());
  EXPECT_EQ(children_after_they_end(), "");
}

TEST(Process, MissingProgramIsTheSystemsFileNotFound) {
  TempDir dir;
  auto r = spawn_detached(dir / "bin" / "java", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, testing::os_error_text(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(run_and_wait(dir / "nothing", {}, kGenerous).ok());
}

TEST(Process, RunAndWaitWaitsAndClosesInput) {
  // cat ends at once because its standard input is empty; the file it writes
  // exists when run_and_wait returns.
  TempDir dir;
  auto out = dir / "out";
  ASSERT_TRUE(run_and_wait("/bin/sh",
                           {"-c", "cat; echo noise; echo err >&2; : > '" + out.string() + "'"},
                           kGenerous)
                  .ok());
  EXPECT_TRUE(path_exists(out));
}

// The short names of this process's children, zombies included.
std::vector<std::string> child_names() {
  std::vector<std::string> names;
  std::istringstream pids(children_of_self());
  for (std::string pid; pids >> pid;) {
    auto name = testing::read_text(std::filesystem::path("/proc") / pid / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST(Process, RunAndWaitEndsAProgramThatOutlastsTheLimit) {
  // Given a program that would run for a day, the call fails once the limit
  // has passed, and the program is gone: killed and reaped, not a zombie.
  struct Case {
    std::chrono::milliseconds limit;
    const char* message;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(100), "sleep did not end within 100 ms and was stopped"},
      {std::chrono::milliseconds(0), "sleep did not end within 0 s and was stopped"},
  };
  for (const auto& c : cases) {
    auto r = run_and_wait("/bin/sleep", {"86400"}, c.limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    for (const auto& name : child_names()) EXPECT_NE(name, "sleep");
  }
}

// Whether the process with this id has ended: gone, or a zombie that nobody
// has reaped yet (a grandchild is reaped by whoever adopts it, if anyone).
bool has_ended(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  if (!in) return true;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

TEST(Process, RunAndWaitLeavesNothingOfTheProgramRunning) {
  // Given a program that starts a child of its own that would run for a day
  // and then either outlasts the limit or ends at once; then, when the call
  // returns, that child has been ended with it.
  struct Case {
    const char* what;
    const char* then;
    std::chrono::milliseconds limit;
    bool ok;
  };
  const Case cases[] = {
      {"outlasts the limit", "exec sleep 86400", std::chrono::milliseconds(500), false},
      {"ends at once", "exit 0", kGenerous, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto pid_file = dir / "child";
    const std::string script = "sleep 86400 & echo $! > '" + pid_file.string() + ".tmp'; mv '" +
                               pid_file.string() + ".tmp' '" + pid_file.string() + "'; " + c.then;
    auto r = run_and_wait("/bin/sh", {"-c", script}, c.limit);
    EXPECT_EQ(r.ok(), c.ok);
    ASSERT_TRUE(path_exists(pid_file));
    std::string pid = testing::read_text(pid_file);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    // A kill takes effect at the target's next turn on a processor.
    for (int i = 0; i < 1000 && !has_ended(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(has_ended(pid)) << "the program's child " << pid << " still runs";
    if (!has_ended(pid)) ::kill(std::stoi(pid), SIGKILL);
  }
}

// What a windowed start leaves in the process while it starts the launcher:
// SIGPIPE ignored, a signal blocked in the starting thread, and descriptors
// that libraries opened without close-on-exec. Undone when the object goes.
class InheritableState {
 public:
  InheritableState() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
    for (int& fd : fds_) fd = ::open("/dev/null", O_RDONLY);
  }
  ~InheritableState() {
    for (int fd : fds_) ::close(fd);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  InheritableState(const InheritableState&) = delete;
  InheritableState& operator=(const InheritableState&) = delete;

  bool holds_all() const { return fds_[0] > 2 && fds_[1] > 2; }

 private:
  struct sigaction old_pipe_ {};
  sigset_t old_mask_{};
  int fds_[2] = {-1, -1};
};

// A report of process_report: the signal masks and the descriptor list.
struct Inherited {
  std::uint64_t ignored = 0, blocked = 0;
  std::string fds;
};

Inherited parse_report(const std::string& text) {
  Inherited out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigIgn: ")) out.ignored = std::stoull(line.substr(8), nullptr, 16);
    if (line.starts_with("SigBlk: ")) out.blocked = std::stoull(line.substr(8), nullptr, 16);
    if (line.starts_with("fds:")) out.fds = line.substr(4);
  }
  return out;
}

// glibc keeps the two signals below SIGRTMIN for itself (no program linked to
// it can touch them), and its posix_spawn always leaves them ignored.
std::uint64_t without_libc_signals(std::uint64_t mask) {
  for (int sig = 32; sig < SIGRTMIN; ++sig) mask &= ~(std::uint64_t{1} << (sig - 1));
  return mask;
}

TEST(Process, StartedProgramGetsDefaultSignalsAndOnlyTheStandardDescriptors) {
  // Given a process in the state a windowed start leaves, both ways of
  // starting a program give it no ignored and no blocked signal and only the
  // standard descriptors.
  std::string standard;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) standard += " " + std::to_string(fd);
  }
  struct Way {
    const char* name;
    std::function<Result<void>(const std::filesystem::path& out)> start;
  };
  const Way ways[] = {
      {"spawn_detached",
       [](const std::filesystem::path& out) {
         return spawn_detached(TERVOLD_TEST_PROCESS_REPORT, {out.string()});
       }},
      {"run_and_wait",
       [](const std::filesystem::path& out) {
         return run_and_wait(TERVOLD_TEST_PROCESS_REPORT, {out.string()}, kGenerous);
       }},
  };
  TempDir dir;
  InheritableState state;
  ASSERT_TRUE(state.holds_all());
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto out = dir / way.name;
    ASSERT_TRUE(way.start(out).ok());
    auto report = testing::wait_for_file(out);
    auto inherited = parse_report(report);
    EXPECT_EQ(without_libc_signals(inherited.ignored), 0u) << report;
    EXPECT_EQ(inherited.blocked, 0u) << report;
    EXPECT_EQ(inherited.fds, standard) << report;
  }
}

TEST(Fs, WriteReadReplace) {
  TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "a" / "b").ok());
  ASSERT_TRUE(create_dirs(dir / "a" / "b").ok());
  ASSERT_TRUE(write_file(dir / "a" / "b" / "f", "long old content").ok());
  ASSERT_TRUE(write_file(dir / "a" / "b" / "f", "new").ok());
  EXPECT_EQ(*read_file(dir / "a" / "b" / "f", 1024), "new");
  ASSERT_TRUE(write_file(dir / "tmp", "replacement").ok());
  ASSERT_TRUE(replace_file(dir / "tmp", dir / "a" / "b" / "f").ok());
  EXPECT_EQ(*read_file(dir / "a" / "b" / "f", 1024), "replacement");
  EXPECT_FALSE(path_exists(dir / "tmp"));
  auto missing = read_file(dir / "missing", 1024);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, testing::os_error_text(std::errc::no_such_file_or_directory));
  // A file where a directory is wanted.
  auto blocked = create_dirs(dir / "a" / "b" / "f" / "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, testing::os_error_text(std::errc::not_a_directory));
}

}  // namespace
}  // namespace tervold::platform
