#pragma once

// File operations with the program's error texts. Every failure carries the
// operating system's message in the form "{text} (os error {code})".

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tervold::platform {

// True when the file system reports metadata for the entry (file, directory or
// anything else; links are followed).
bool path_exists(const std::filesystem::path& path);

// True when anything at all is at path, a symbolic link that leads nowhere
// included (links are not followed).
bool entry_exists(const std::filesystem::path& path);

// Removes the file or symbolic link at path (a link itself, never what it
// points to). Nothing there is success; a directory is a failure.
Result<void> remove_file(const std::filesystem::path& path);

// Creates the directory and all missing parents; an existing directory is fine.
Result<void> create_dirs(const std::filesystem::path& path);

// Creates or truncates the regular file at path and writes all of data, then
// closes it. A symbolic link at path is not followed and anything there that
// is not a regular file (a named pipe, a device, a directory) is refused,
// both without any change: a link planted at one of our names cannot carry
// the write elsewhere. No temporary file and no flush beyond the close.
Result<void> write_file(const std::filesystem::path& path, std::string_view data);

// Puts a new empty file at path, in place of whatever non-directory is there:
// an existing file or symbolic link is removed first (a link itself, never
// what it points to), and the file is then created exclusively, so neither a
// link nor another name of an existing file can carry the write elsewhere. A
// directory at path, or anything created there between the two steps, makes
// it fail with the system's message. The parent must exist.
Result<void> replace_with_empty_file(const std::filesystem::path& path);

// Reads the whole of a regular file of at most max_size bytes. Anything else
// at the path (a symbolic link, which is not followed, a directory, a named
// pipe, a device such as /dev/zero) fails without blocking and without
// reading, as does a larger file: whatever is planted at a small file's path
// can cost neither a wait nor memory.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_size);

// Moves from over to, replacing an existing file at to in one step.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tervold::platform
