#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/posix_io.h"

namespace tervold::platform {

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
  if (::lseek(handle_, 0, SEEK_SET) != 0) return os_error();
  return {};
}

Result<void> FileWriter::close() {
  if (::close(std::exchange(handle_, kNoHandle)) != 0) return os_error();
  return {};
}

}  // namespace tervold::platform
