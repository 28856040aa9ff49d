/*
 * Starts a program as a child process, follows it to its end, and reads window titles from the X
 * display. The constructor forks once; afterwards running() polls without blocking and records an
 * end in status_, and wait_exit() and kill() both go through it. Once status_ is set, pid_ is
 * neither waited for nor signalled again, as the system may have given the number to another
 * process. The title reader walks the window tree down from the root window.
 */
#include "e2e/child.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tervold::testing {

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without one is
    // dropped.
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  // These pointers lead into env_text's own strings, so that vector must be complete by now: a
  // later push_back could move the strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  // O_CLOEXEC closes these two descriptors at execve; the copies dup2 makes at 1 and 2 do not
  // inherit the flag and stay open.
  int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot open the child's output files");
  pid_ = ::fork();
  // execve returns only on failure; the child then ends with 127, which wait_exit() reports like
  // any exit status. _exit skips the exit handlers and stdio buffers copied from the parent.
  if (pid_ == 0) {
    // Its own process group, so that kill reaches what it starts as well.
    ::setpgid(0, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Child::~Child() { kill(); }

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  // The result can be ignored: running() fills status_ at the end of the process, and after a
  // timeout it is still empty.
  wait_until([this] { return !running(); }, limit);
  return status_;
}

bool Child::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // An exit(3) gives 3; a death by signal or a failed waitpid gives -1.
  status_ = (r == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return false;
}

void Child::kill() {
  // A process that ended earlier keeps its recorded status. The pid is signalled as well as the
  // group because the child may not have reached setpgid yet.
  if (!running()) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = -1;
}

void poll_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

namespace {

void collect_titles(Display* display, Window window, Atom net_wm_name, Atom utf8,
                    std::vector<std::string>* titles) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 4096 bytes are read. Data may be allocated even
  // when the type differs, so XFree stands outside the type check.
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    if (type == utf8 && format == 8) titles->emplace_back(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  // WM_NAME is read too, so a window that sets both properties adds two titles.
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    titles->emplace_back(name);
    XFree(name);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      collect_titles(display, children[i], net_wm_name, utf8, titles);
    }
    if (children) XFree(children);
  }
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<std::string> XDisplay::window_titles() {
  std::vector<std::string> titles;
  auto* display = static_cast<Display*>(display_);
  if (!display) return titles;
  // A window may go while the tree is walked; its errors are not ours.
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  collect_titles(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_NAME", False),
                 XInternAtom(display, "UTF8_STRING", False), &titles);
  // Errors arrive asynchronously: the sync brings in those still pending while the ignoring
  // handler is in place, before the previous one returns.
  XSync(display, False);
  XSetErrorHandler(previous);
  return titles;
}

bool XDisplay::has_window_titled(const std::string& title) {
  auto titles = window_titles();
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

}  // namespace tervold::testing
