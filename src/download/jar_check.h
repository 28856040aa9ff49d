#pragma once

// Whether a file received as the launcher JAR is one that Java can start.

#include <filesystem>

#include "base/result.h"

namespace tervold::download {

// Succeeds when the file at path is a JAR that "java -jar" can start:
//   - a ZIP archive whose end record, comment included, ends exactly at the
//     end of the file (the Java launcher finds it nowhere else, so a proxy's
//     few appended bytes make the JAR "Invalid or corrupt");
//   - every entry stored or deflated (the only methods Java reads), its
//     local header in place and matching its central record, and its data
//     reading back whole with its CRC-32;
//   - a META-INF/MANIFEST.MF whose main section names a Main-Class.
// Otherwise the error says why. The whole file is read once: a launcher JAR
// is a few megabytes, and reading it again costs milliseconds.
Result<void> check_launcher_jar(const std::filesystem::path& path);

}  // namespace tervold::download
