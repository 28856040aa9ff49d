#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervold::testing {

// A child process started with an exact argument vector, the test's
// environment plus (or minus, for an empty value) some variables, and its
// standard output and error in files. Killed when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& out_file, const std::filesystem::path& err_file);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status once the process has exited normally within the wait,
  // -1 when it ended by a signal, nothing when it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

void poll_pause();

// Waits up to limit for check() to hold, trying again every few milliseconds.
template <class Check>
bool wait_until(Check check, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    poll_pause();
  }
}

// One connection to the X display named by DISPLAY, kept open: a client
// that connects again and again can crowd out the program's own connection.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool open() const { return display_ != nullptr; }
  // Titles of every window on the display.
  std::vector<std::string> window_titles();
  bool has_window_titled(const std::string& title);

 private:
  void* display_ = nullptr;
};

}  // namespace tervold::testing
