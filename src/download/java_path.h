#pragma once

// Paths as the runtime's Java takes them on its command line.

#include <filesystem>

#include "base/result.h"

namespace tervold::download {

// The spelling of path (a program of the runtime, the launcher JAR, the
// class-data archive) to put on the command line of the runtime's Java. On
// Windows its launcher reads that line in the system's 8-bit code page and
// opens files without long-path support, so a user folder such as "Сергей"
// under code page 1252, or a path of 260 characters or more, is handed over
// in its short 8.3 form (platform::path_for_child). Fails with "Java cannot
// use the data folder's path: " and the reason when the volume keeps no
// such form.
Result<std::filesystem::path> java_path(const std::filesystem::path& path);

}  // namespace tervold::download
