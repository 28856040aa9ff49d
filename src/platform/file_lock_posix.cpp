#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_lock.h"
#include "platform/os_error.h"
#include "platform/posix_io.h"

namespace tervold::platform {
namespace {

// The descriptor holding the lock, or -1 when a lock that was not to be
// waited for is held by someone else.
Result<int> open_locked(const std::filesystem::path& path, int operation) {
  // flock belongs to the open file description, so a second open in this
  // same process conflicts too (fcntl locks would not).
  auto opened = open_regular(path, O_RDWR | O_CREAT);
  if (!opened) return opened.error();
  const int fd = *opened;
  // A signal may cut a wait short; the lock is still wanted.
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK && (operation & LOCK_NB) != 0) return -1;
    return os_error(std::error_code(code, std::generic_category()));
  }
  return fd;
}

}  // namespace

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(handle_);  // closing releases the lock
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Result<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  auto fd = open_locked(path, LOCK_EX | LOCK_NB);
  if (!fd) return fd.error();
  return FileLock(*fd);
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto fd = open_locked(path, LOCK_EX);
  if (!fd) return fd.error();
  return FileLock(*fd);
}

}  // namespace tervold::platform
