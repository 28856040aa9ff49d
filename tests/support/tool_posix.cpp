#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/tool.h"

extern char** environ;

namespace tervold::testing {
namespace {

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// The child's environment: this process's, with the run's variables set or,
// for an empty value, removed.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      all.erase(name);
    } else {
      all[name] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : all) entries.push_back(name + "=" + value);
  return entries;
}

// An anonymous file in the temporary folder: the child writes it, we read it
// back once the child is gone. A file rather than a pipe, so that a
// grandchild that outlives the child (a launcher the program started) never
// keeps us waiting for the end of its output.
Fd capture_file() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tervold-out-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot make a capture file: " + std::string(std::strerror(errno)));
  ::unlink(pattern.c_str());
  return Fd(fd);
}

std::string read_all(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// What to put on descriptor `target` of the child. Returns a descriptor to
// keep open until the child has started (the writing end of a closed pipe).
Fd plan_output(posix_spawn_file_actions_t* actions, int target, Output output, int file) {
  switch (output) {
    case Output::kCapture:
      posix_spawn_file_actions_adddup2(actions, file, target);
      return Fd();
    case Output::kDiscard:
      posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
      return Fd();
    case Output::kClosed: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
      ::close(ends[0]);  // nobody will ever read what the child writes
      posix_spawn_file_actions_adddup2(actions, ends[1], target);
      return Fd(ends[1]);
    }
  }
  return Fd();
}

// Starts the child; out_file and err_file are used where the run captures.
pid_t spawn(const ToolRun& run, int out_file, int err_file) {
  if (run.argv.empty()) throw std::runtime_error("no program to run");
  std::vector<std::string> argv_text = run.argv;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(run.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!run.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.work_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  Fd keep_out = plan_output(&actions, 1, run.out, out_file);
  Fd keep_err = plan_output(&actions, 2, run.err, err_file);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  // posix_spawnp searches PATH only for a name without a slash, as execvp does.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + run.argv[0] + ": " + std::strerror(rc));
  }
  return pid;
}

// Reaps the child if it has ended; its wait status then.
std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return status;
    if (r == 0) return std::nullopt;
    if (errno != EINTR) return status;  // already reaped: treat as ended
  }
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

std::string ToolResult::describe() const {
  std::string text = command + ": ";
  if (timed_out) {
    text += "timed out";
  } else if (signal != 0) {
    text += "ended by signal " + std::to_string(signal);
  } else {
    text += "exited with " + std::to_string(exit_status);
  }
  if (!err.empty()) text += "\n" + err;
  return text;
}

ToolResult run_tool(const ToolRun& run) {
  Fd out = capture_file(), err = capture_file();
  const pid_t pid = spawn(run, out.get(), err.get());
  ToolResult result;
  result.command = joined(run.argv);
  const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
  std::optional<int> status;
  for (auto pause = std::chrono::milliseconds(1); !(status = reap(pid, false));) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      kill_group(pid);
      status = reap(pid, true);
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (WIFEXITED(*status) && !result.timed_out) result.exit_status = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  if (run.out == Output::kCapture) result.out = read_all(out.get());
  if (run.err == Output::kCapture) result.err = read_all(err.get());
  return result;
}

::testing::AssertionResult run_ok(const std::vector<std::string>& argv,
                                  const std::filesystem::path& work_dir) {
  ToolResult result = run_tool({.argv = argv, .work_dir = work_dir});
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.describe();
}

StartedTool::StartedTool(const ToolRun& run, const std::filesystem::path& out_file,
                         const std::filesystem::path& err_file) {
  Fd out(::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  Fd err(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0 || err.get() < 0)
    throw std::runtime_error("cannot open the child's output files");
  id_ = spawn(run, out.get(), err.get());
}

StartedTool::~StartedTool() { kill(); }

std::optional<int> StartedTool::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool StartedTool::running() {
  if (status_ || id_ <= 0) return false;
  auto status = reap(static_cast<pid_t>(id_), false);
  if (!status) return true;
  status_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return false;
}

void StartedTool::kill() {
  if (!running()) return;
  kill_group(static_cast<pid_t>(id_));
  reap(static_cast<pid_t>(id_), true);
  status_ = -1;
}

}  // namespace tervold::testing
