#pragma once

// A file read from start to end, with its size taken once from its metadata
// when it is opened.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace tervold::platform {

class InputFile {
 public:
  // Failures carry the system's message.
  static Result<InputFile> open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::uint64_t size() const { return size_; }

  // Reads up to out.size() bytes at the current position; 0 at the end.
  // Interrupted reads are retried.
  Result<size_t> read(std::span<std::uint8_t> out);

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tervold::platform
