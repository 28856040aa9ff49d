#pragma once

// Writing a file from its start in pieces, as a download arrives.

#include <filesystem>
#include <span>

#include "base/result.h"
#include "platform/native_handle.h"

namespace tervold::platform {

// A file open for writing; closed when the object goes if close() was not
// called. Failures carry the system's message. One thread at a time.
class FileWriter {
 public:
  // Creates the file, or truncates the one at path, for writing.
  static Result<FileWriter> create(const std::filesystem::path& path);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Writes all of data after what was written before. Nothing is buffered
  // here: each call reaches the system.
  Result<void> write(std::span<const char> data);

  // Empties the file through the same handle and writes from its start
  // again, for a writer that has to begin anew.
  Result<void> truncate();

  // Closes the file, reporting a failure of the close itself (a full disk
  // may only show there).
  Result<void> close();

 private:
  explicit FileWriter(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_ = kNoHandle;
};

}  // namespace tervold::platform
