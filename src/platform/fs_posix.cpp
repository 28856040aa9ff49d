#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/posix_io.h"

namespace tervold::platform {
namespace {

// Closes the descriptor when the scope ends; close errors after a write are
// reported by write_file itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error();
  return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return os_error(ec);
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view data) {
  auto opened = open_regular(path, O_WRONLY | O_CREAT);
  if (!opened) return opened.error();
  Fd fd(*opened);
  // Truncated only now that it is known to be a regular file of its own name.
  if (::ftruncate(fd.get(), 0) != 0) return os_error();
  if (auto written = write_all(fd.get(), data.data(), data.size()); !written) return written;
  if (::close(fd.release()) != 0) return os_error();
  return {};
}

Result<void> replace_with_empty_file(const std::filesystem::path& path) {
  // unlink never follows a link; a directory fails here with EISDIR.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error();
  // O_EXCL with O_CREAT fails on any name that exists, a link included.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error();
  if (::close(fd.release()) != 0) return os_error();
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_size) {
  auto opened = open_regular(path, O_RDONLY);
  if (!opened) return opened.error();
  Fd fd(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error();
  const auto too_large = [&] {
    return Error{path.string() + " is larger than " + std::to_string(max_size) + " bytes"};
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_size) return too_large();
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    // The file may grow while it is read; the cap holds all the same.
    if (out.size() + static_cast<size_t>(n) > max_size) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error();
  return {};
}

}  // namespace tervold::platform
