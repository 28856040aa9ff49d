#pragma once

// A file opened for reading at any offset, for container formats whose index
// sits at the end (ZIP).

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "platform/native_handle.h"

namespace tervold::platform {

class SeekableFile {
 public:
  // Opens the regular file at path for reading and takes its size once. A
  // symbolic link at path is not followed, and anything else that is not a
  // regular file is refused without waiting. Failures carry the system's
  // message.
  static Result<SeekableFile> open(const std::filesystem::path& path);

  SeekableFile(SeekableFile&& other) noexcept;
  SeekableFile& operator=(SeekableFile&& other) noexcept;
  SeekableFile(const SeekableFile&) = delete;
  SeekableFile& operator=(const SeekableFile&) = delete;
  ~SeekableFile();

  // The size taken when the file was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to out.size() bytes at offset; fewer only at the end of the file
  // (0 at or past it). Interrupted reads are retried. Safe to call from
  // several threads at once: each read names its own offset and none moves a
  // shared file position that another read depends on.
  Result<size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  SeekableFile(NativeHandle handle, std::uint64_t size) : handle_(handle), size_(size) {}
  NativeHandle handle_ = kNoHandle;
  std::uint64_t size_ = 0;
};

}  // namespace tervold::platform
