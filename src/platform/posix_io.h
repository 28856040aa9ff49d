#pragma once

// Small pieces shared by the POSIX implementations of this folder; nothing
// outside src/platform includes this.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/utf8.h"
#include "platform/os_error.h"

namespace tervold::platform {

// Writes all size bytes, retrying short and interrupted writes.
inline Result<void> write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// The refusal of whatever is at a regular file's path but is none.
inline Error not_a_regular_file(const std::filesystem::path& path) {
  return Error{utf8::from_path(path) + " is not a regular file"};
}

// Opens the regular file at path with flags (O_RDONLY, O_WRONLY | O_CREAT...;
// never O_TRUNC, which would act before the check), neither through a
// symbolic link at path (the system's ELOOP) nor into anything that is not a
// regular file: a named pipe, a device or a directory is refused at once,
// without blocking and without being changed. The descriptor, or the error.
inline Result<int> open_regular(const std::filesystem::path& path, int flags) {
  // Non-blocking: opening a named pipe with nobody at its other end would
  // wait for one. The flag is taken off again for the regular file.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return os_error();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Error e = os_error();
    ::close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_a_regular_file(path);
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace tervold::platform
