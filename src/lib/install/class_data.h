#pragma once

// The runtime's class-data-sharing archive, made by the runtime's own Java
// with -Xshare:dump. Never a failure of the run.

#include <array>
#include <chrono>
#include <filesystem>

namespace tervold {

// How long the whole step may keep the run waiting. A dump takes a few
// seconds (4 to 7 on a busy two-core machine); this leaves room for a far
// slower one, and a Java that hangs costs the user this long once, after which
// the run goes on without the archive.
inline constexpr std::chrono::milliseconds kClassDataTimeLimit = std::chrono::minutes(3);

// Tries <runtime>/lib/server/classes.jsa, then <runtime>/bin/server/classes.jsa.
// Does nothing when the first already exists. Both attempts share time_limit:
// the second gets what the first left, and none when the first ran out of it,
// since the same Java with another target would only hang again.
void create_class_data_archive(const std::filesystem::path& runtime_dir,
                               std::chrono::milliseconds time_limit = kClassDataTimeLimit);

// Where the archive is made: <runtime>/lib/server/classes.jsa, else
// <runtime>/bin/server/classes.jsa.
std::array<std::filesystem::path, 2> class_data_targets(const std::filesystem::path& runtime_dir);

// Runs "<java> -Xshare:dump -XX:SharedArchiveFile=<target>" once, input closed
// and output discarded, without a console window, killing it at time_limit;
// both paths spelled as Java reads them (download::java_path). True when the
// process could be started and ended within the limit, whatever its exit
// status; false when it could not, or when a path has no such spelling.
bool run_class_data_dump(const std::filesystem::path& java, const std::filesystem::path& target,
                         std::chrono::milliseconds time_limit);

}  // namespace tervold
