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
  // Creates the file, or truncates the regular file at path, for writing. A
  // symbolic link at path is not followed and anything else there that is
  // not a regular file is refused. So is a file that turns out to be one of
  // keep_apart under another name (a hard link, or on Windows a short 8.3
  // name or any other spelling the system resolves to it), compared by the
  // file's identity after it is opened, so that no alias nobody thought of
  // gets through. Every refusal leaves the file as it was.
  static Result<FileWriter> create(const std::filesystem::path& path,
                                   std::span<const std::filesystem::path> keep_apart = {});

  // Creates a new file at path for writing. Anything already there, a
  // symbolic link included, makes it fail with the system's "file exists".
  static Result<FileWriter> create_new(const std::filesystem::path& path);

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
