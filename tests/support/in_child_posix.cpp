#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <string_view>

#include "support/in_child.h"

namespace tervold::testing {
namespace {

std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The child's report: one tag byte, then the text. 'R' returned, 'F' failed.
[[noreturn]] void report_and_exit(int fd, char tag, std::string_view text) {
  std::string message(1, tag);
  message += text;
  std::string_view rest = message;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::_exit(0);
}

struct Identity {
  uid_t uid;
  gid_t gid;
};

// The user is looked up before fork: the child of a process with threads (the
// loopback servers) must not take the name service's locks.
[[noreturn]] void run_child(int fd, const ChildSetup& setup, std::optional<Identity> identity,
                            const std::function<std::string()>& body) {
  if (!setup.user.empty()) {
    if (!identity || ::setgroups(0, nullptr) != 0 || ::setgid(identity->gid) != 0 ||
        ::setuid(identity->uid) != 0) {
      report_and_exit(fd, 'F', "could not become " + setup.user);
    }
  }
  if (setup.address_space_headroom) {
    const rlim_t limit = address_space_in_use() + *setup.address_space_headroom;
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_AS, &r) != 0) report_and_exit(fd, 'F', "the limit could not be set");
  }
  try {
    std::string text = body();
    report_and_exit(fd, 'R', text);
  } catch (const std::bad_alloc&) {
    report_and_exit(fd, 'F', "ran out of memory");
  } catch (const std::exception& e) {
    report_and_exit(fd, 'F', std::string("threw: ") + e.what());
  } catch (...) {
    report_and_exit(fd, 'F', "threw something");
  }
}

}  // namespace

InChild in_child(const ChildSetup& setup, const std::function<std::string()>& body) {
  InChild outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.failure = "no pipe";
    return outcome;
  }
  std::optional<Identity> identity;
  if (const passwd* pw = setup.user.empty() ? nullptr : ::getpwnam(setup.user.c_str())) {
    identity = Identity{pw->pw_uid, pw->pw_gid};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    run_child(fds[1], setup, identity, body);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    outcome.failure = "fork failed";
    return outcome;
  }
  std::string message;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    outcome.failure = "ended by signal " + std::to_string(WTERMSIG(status));
  } else if (message.empty()) {
    outcome.failure = "ended without a report";
  } else if (message[0] == 'R') {
    outcome.returned = true;
    outcome.text = message.substr(1);
  } else {
    outcome.failure = message.substr(1);
  }
  return outcome;
}

bool can_become(const std::string& user) {
  return ::geteuid() == 0 && ::getpwnam(user.c_str()) != nullptr;
}

}  // namespace tervold::testing
