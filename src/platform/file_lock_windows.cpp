#include <utility>

#include "platform/file_lock.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace tervold::platform {

// The lock is a byte-range lock on the file's first byte; it is the handle's,
// so a second handle on the same file, in this process or another, is
// refused until the first closes.
FileLock::~FileLock() {
  if (acquired()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (acquired()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

namespace {

// The lock's handle, or kNoHandle when a lock that was not to be waited for
// is held by someone else.
Result<NativeHandle> open_locked(const std::filesystem::path& path, DWORD flags) {
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return os_error();
  if (auto regular = win32::check_regular(file.get(), path); !regular) return regular.error();
  OVERLAPPED at{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)) {
    const DWORD code = ::GetLastError();
    if ((flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 &&
        (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) {
      return kNoHandle;
    }
    return os_error(std::error_code(static_cast<int>(code), std::system_category()));
  }
  return reinterpret_cast<NativeHandle>(file.release());
}

}  // namespace

Result<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  auto handle = open_locked(path, LOCKFILE_FAIL_IMMEDIATELY);
  if (!handle) return handle.error();
  return FileLock(*handle);
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto handle = open_locked(path, 0);
  if (!handle) return handle.error();
  return FileLock(*handle);
}

}  // namespace tervold::platform
