/*
 * Writes a file through one descriptor, owned by the object until close(), a move or the
 * destructor. create and create_new start it at offset zero, write() advances it and truncate()
 * returns it there. Close failures surface only from close().
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/utf8.h"
#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/posix_io.h"

namespace tervold::platform {

Result<FileWriter> FileWriter::create(const std::filesystem::path& path,
                                      std::span<const std::filesystem::path> keep_apart) {
  auto opened = open_regular(path, O_WRONLY | O_CREAT);
  if (!opened) return opened.error();
  // Owns the descriptor from here, so the error returns below close it.
  FileWriter writer(*opened);
  struct stat st;
  if (::fstat(*opened, &st) != 0) return os_error();
  for (const std::filesystem::path& other : keep_apart) {
    struct stat theirs;
    // stat follows links, and a name it cannot look up is skipped.
    if (::stat(other.c_str(), &theirs) == 0 && theirs.st_dev == st.st_dev &&
        theirs.st_ino == st.st_ino) {
      return Error{utf8::from_path(path) + " is the same file as " + utf8::from_path(other)};
    }
  }
  if (::ftruncate(*opened, 0) != 0) return os_error();
  return writer;
}

Result<FileWriter> FileWriter::create_new(const std::filesystem::path& path) {
  // O_EXCL fails on any name that exists, a dangling link included.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error();
  return FileWriter(fd);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (handle_ != kNoHandle) ::close(handle_);
}

Result<void> FileWriter::write(std::span<const char> data) {
  return write_all(handle_, data.data(), data.size());
}

Result<void> FileWriter::truncate() {
  if (::ftruncate(handle_, 0) != 0) return os_error();
  // ftruncate leaves the offset alone: after 100 bytes, the next write would start at 100 behind a
  // gap of zeros.
  if (::lseek(handle_, 0, SEEK_SET) != 0) return os_error();
  return {};
}

Result<void> FileWriter::close() {
  // Cleared first, so the destructor does not close the same number again even when this fails.
  if (::close(std::exchange(handle_, kNoHandle)) != 0) return os_error();
  return {};
}

}  // namespace tervold::platform
