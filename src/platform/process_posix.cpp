#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/process_text.h"

extern char** environ;

namespace tervold::platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes{};
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// What this process and the calling thread have set is theirs, not the
// started program's: the window's libraries ignore SIGPIPE and open
// descriptors without close-on-exec, and a launcher that outlives us should
// neither run with our signal settings nor keep our files and sockets open.
// So the program starts with every signal at its default, none blocked, and
// only descriptors 0, 1 and 2. The closing comes after the caller's own
// actions, which set up those three.
Result<void> start_clean(SpawnAttributes& sa, FileActions& fa) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  int rc = posix_spawnattr_setsigdefault(&sa.attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attributes, &none);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&sa.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc != 0) return os_error(std::error_code(rc, std::generic_category()));
  return {};
}

// How a child is placed among the processes.
enum class Group {
  kOurs,    // in this process's group, as any program it starts
  kItsOwn,  // leading a new group, so that what it starts can be ended with it
};

// glibc's posix_spawn reports a failed exec (missing file, no permission) as
// its own result, so the caller gets the real reason.
Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    FileActions& fa, Group group = Group::kOurs) {
  SpawnAttributes sa;
  if (auto clean = start_clean(sa, fa); !clean) return clean.error();
  if (group == Group::kItsOwn) {
    short flags = 0;
    int rc = posix_spawnattr_getflags(&sa.attributes, &flags);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&sa.attributes, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(&sa.attributes, flags | POSIX_SPAWN_SETPGROUP);
    if (rc != 0) return os_error(std::error_code(rc, std::generic_category()));
  }
  std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa.actions, &sa.attributes, argv.data(), environ);
  if (rc != 0) return os_error(std::error_code(rc, std::generic_category()));
  return pid;
}

// Whether the child ended within limit, leaving it unreaped either way so
// that its pid cannot be reused before the caller is done with it. Sleeps on
// a pidfd where the kernel has them, else wakes every few milliseconds.
Result<bool> ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // By number: glibc declares pidfd_open only from 2.36, and there without C
  // linkage for C++. An old kernel answers ENOSYS, which the naps cover.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  struct ClosePidfd {
    int fd;
    ~ClosePidfd() {
      if (fd >= 0) ::close(fd);
    }
  } closer{pidfd};
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (info.si_pid == pid) return true;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      auto wait_ms = std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX);
      (void)::poll(&ready, 1, static_cast<int>(wait_ms));  // EINTR just asks again
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

// "N s" for a whole number of seconds, else "N ms".
Result<void> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error();
  }
  return {};
}

}  // namespace

void end_process_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_running(std::uint64_t id) {
  if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only asks whether the process is there; EPERM means it is, as
  // another user's.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

void ignore_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

Result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  FileActions fa;
  auto pid = spawn(program, args, fa);
  if (!pid) return pid.error();
  // The child outlives us; while we live, a background thread reaps it.
  std::thread([p = *pid] { (void)wait_for(p); }).detach();
  return {};
}

Result<void> run_and_wait(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::chrono::milliseconds time_limit) {
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, 1, 2);
  // The program leads a process group of its own, and whatever it starts
  // stays in that group unless it leaves on purpose: ending the group ends
  // them all, where ending the program alone would leave its children
  // running after we have gone.
  auto pid = spawn(program, args, fa, Group::kItsOwn);
  if (!pid) return pid.error();
  auto ended = ended_within(*pid, time_limit);
  // Killed rather than asked to stop: a process that hangs may ignore a
  // request, and the caller is waiting for it. Also after the program has
  // ended, for what it left behind. It is not reaped before this, so its id
  // (the group's) cannot have gone to another process meanwhile.
  ::kill(-*pid, SIGKILL);
  (void)wait_for(*pid);
  if (!ended) return ended.error();
  if (*ended) return {};
  return stopped_at_time_limit(program, time_limit);
}

}  // namespace tervold::platform
