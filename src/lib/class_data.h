#pragma once

// The runtime's class-data-sharing archive, made by the runtime's own Java
// with -Xshare:dump. Never a failure of the run.

#include <filesystem>

namespace tervold {

// Tries <runtime>/lib/server/classes.jsa, then <runtime>/bin/server/classes.jsa.
// Does nothing when the first already exists.
void create_class_data_archive(const std::filesystem::path& runtime_dir);

// Runs "<java> -Xshare:dump -XX:SharedArchiveFile=<target>" once, input closed
// and output discarded. True when the process could be started and waited for.
bool run_class_data_dump(const std::filesystem::path& java, const std::filesystem::path& target);

}  // namespace tervold
