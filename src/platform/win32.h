#pragma once

// Windows pieces shared by the *_windows.cpp files of this folder; nothing
// outside src/platform includes this. Text is UTF-8 inside the program and
// UTF-16 at every Win32 call; paths are std::filesystem::path, which holds
// UTF-16 on Windows, so a path reaches the system unchanged.

#include <windows.h>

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
