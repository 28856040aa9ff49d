/*
 * Reads a file at given offsets through a descriptor that each object owns alone. Opening takes
 * the size from the descriptor, moving hands the descriptor on and leaves -1 behind, and the
 * destructor closes what is still held. Reads go through pread, which leaves the descriptor's file
 * position as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix_io.h"
#include "platform/seekable_file.h"

namespace tervold::platform {

Result<SeekableFile> SeekableFile::open(const std::filesystem::path& path) {
  auto opened = open_regular(path, O_RDONLY);
  if (!opened) return opened.error();
  const int fd = *opened;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    Error e = os_error();
    ::close(fd);
    return e;
  }
  return SeekableFile(fd, static_cast<std::uint64_t>(st.st_size));
}

SeekableFile::SeekableFile(SeekableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

SeekableFile& SeekableFile::operator=(SeekableFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak; the self-check above keeps
    // that from closing the one being moved.
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

SeekableFile::~SeekableFile() {
  if (handle_ >= 0) ::close(handle_);
}

Result<size_t> SeekableFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    std::uint64_t at = offset + done;
    // Beyond what off_t can hold the cast would go wrong, so such an offset counts as past the
    // end.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(handle_, out.data() + done, out.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace tervold::platform
