#pragma once

// Windows pieces shared by the *_windows.cpp files of this folder; nothing
// outside src/platform includes this. Text is UTF-8 inside the program and
// UTF-16 at every Win32 call; paths are std::filesystem::path, which holds
// UTF-16 on Windows, so a path reaches the system unchanged.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tervold::platform::win32 {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// Refuses an open handle that is not a regular file of its own name: a
// reparse point (a symbolic link or junction, opened as itself with
// FILE_FLAG_OPEN_REPARSE_POINT), a directory, or anything that is not a disk
// file (a pipe, a console, a device). The message names path.
Result<void> check_regular(HANDLE file, const std::filesystem::path& path);

// The spelling of path that Win32 file calls take at any length. Without it
// they refuse a path of MAX_PATH (260) characters or more, a folder from 248,
// unless the system has long paths switched on. An absolute path from 248
// characters on gets the "\\?\" prefix ("\\?\UNC\" for a share), with its
// separators made backslashes and its "." and ".." steps resolved, since
// Windows no longer does that under the prefix. Shorter paths, relative ones
// and those that have a prefix are returned as they are.
std::wstring extended_path(const std::filesystem::path& path);

// The same path without a "\\?\" prefix that extended_path() or the system
// added: what a user reads, and what a program that knows no prefixes takes.
std::wstring without_prefix(std::wstring_view path);

// Whether code says that another process has the file open in a way that
// excludes what was asked: an antivirus scan, a backup or an indexer that
// holds a file for a moment, or a program that runs from it.
bool sharing_violation(DWORD code);

// Tries a file call again while it fails with a sharing violation, for at
// most wait in all (kSharingWait unless told), which outlasts the moment a
// scanner holds a file, not a program that keeps it open:
//
//   win32::SharingRetry retry;
//   do { h = ::CreateFileW(...); } while (!valid(h) && retry.again(::GetLastError()));
//
// again() sleeps a little and says true while it is worth another try; it
// leaves the thread's last error at code, so the caller reports it as it is.
inline constexpr std::chrono::milliseconds kSharingWait{3000};
class SharingRetry {
 public:
  explicit SharingRetry(std::chrono::milliseconds wait = kSharingWait)
      : until_(std::chrono::steady_clock::now() + wait) {}
  bool again(DWORD code);

 private:
  std::chrono::steady_clock::time_point until_;
};

// Closes a handle when the scope ends. Both INVALID_HANDLE_VALUE and null
// mean "none", since Win32 uses either for a failure depending on the call.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tervold::platform::win32
