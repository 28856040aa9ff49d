#pragma once

// A temporary file that belongs to one process, for replacing a file in one
// step: written under a name no other process uses, whether or not the
// writers hold a lock, then moved over its target once complete. Two
// processes that replace the same target at once each write a file of their
// own, and whichever moves last leaves a whole file in place.
//
// The name is "<stem>.<process id>-<16 hex digits>.tmp" beside the target.
// A file of that form whose process has ended is what a crash or a power cut
// left behind; remove_stale_temp_files() clears those away.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/file_writer.h"

namespace tervold::platform {

class TempFile {
 public:
  // A new, empty file in dir, open for writing, under a name of this
  // process's own; created exclusively, so nothing already there (a file, a
  // link) is ever written through. Fails with the system's message.
  static Result<TempFile> create(const std::filesystem::path& dir, std::string_view stem);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removes the file unless commit() has moved it into place.
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }

  // Appends data. Not after close().
  Result<void> write(std::span<const char> data);
  // Ends the writing, reporting a failure of the close itself; the file
  // stays, to be read back, until commit() or the end of this object.
  Result<void> close();
  // Closes the file when still open and moves it over target in one step
  // (replace_file). On failure the file is still this object's and goes with
  // it.
  Result<void> commit(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, FileWriter writer)
      : path_(std::move(path)), writer_(std::move(writer)) {}
  void discard();

  std::filesystem::path path_;
  std::optional<FileWriter> writer_;  // while open
  bool owned_ = true;                 // the file at path_ is ours to remove
};

// Removes the files "<stem>.<id>-<hex>.tmp" in dir that a process left
// behind: no process with that id runs on this machine, and nothing has been
// written to the file for an hour. The hour keeps the files of a writer on
// another machine (a shared home directory, where our ids mean nothing) out
// of reach while it writes; a writer that waits that long between two writes
// has long given up. Links and directories of such names are left alone, and
// failures are ignored: what cannot go now is tried again next time.
void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view stem);

// Whether name has the form of a temporary file of stem, whatever its id.
bool is_temp_file_name(std::string_view name, std::string_view stem);

}  // namespace tervold::platform
