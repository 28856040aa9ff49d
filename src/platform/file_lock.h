#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/native_handle.h"

namespace tervold::platform {

// An exclusive advisory lock on a file, held until the object goes. Two
// holders exclude each other whether they are in this process or another.
// The lock file is a regular file of its own name: a symbolic link at its
// path is not followed (so nothing is created where it points) and anything
// else that is not a regular file (a named pipe, a device, a directory) is
// refused at once; both are errors, as a file system that cannot lock is.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file when missing and takes the lock without waiting.
  // acquired() is false when someone else holds it; an error means the file
  // could not be opened or locked at all.
  static Result<FileLock> try_acquire(const std::filesystem::path& path);

  // Creates the file when missing and waits until the lock is free, however
  // long its holder keeps it; the result is always acquired() on success. An
  // error means the file could not be opened or locked at all (a file system
  // without lock support, for instance), never that someone holds it.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  bool acquired() const { return handle_ != kNoHandle; }

 private:
  explicit FileLock(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_ = kNoHandle;
};

}  // namespace tervold::platform
