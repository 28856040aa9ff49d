#pragma once

// Handing over to the launcher: its JAR brought up to date, then started with
// the runtime's own Java.

#include <filesystem>

#include "base/result.h"
#include "config/env.h"

namespace tervold::download {

// Creates the data directory, updates the JAR (update_launcher_jar), then
// starts "<runtime_dir>/<launcher program> -Dlauncher.noJavaCheck=true -jar
// <data_dir>/Launcher.jar" (the program is the platform's, see
// config::runtime_target()) and returns once that process exists; it is never
// waited for. Both paths are spelled as Java can read them (java_path), so
// where the volume keeps no such spelling the launcher is not started.
Result<void> run_launcher(const std::filesystem::path& runtime_dir, const config::Env& env);

}  // namespace tervold::download
