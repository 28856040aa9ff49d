#pragma once

#include <filesystem>
#include <functional>

#include "config/env.h"
#include "lib/start/app_setup.h"
#include "lib/start/commands.h"
#include "shell/shell_api.h"

namespace tervold {

// Opens the window with the page and hands the main thread to its event loop;
// the process ends from there (close_app: status 0). Does not return.
[[noreturn]] void run_windowed_start(const config::Env& env);

// What the program's windowed start fixes and a test host replaces.
struct WindowedOptions {
  // The window linked into the program itself (the Windows program), used
  // when module_path is empty; null: the module is loaded.
  const tervold_shell_api* shell = nullptr;
  std::filesystem::path module_path;               // empty: beside the executable
  RunFn run;                                       // what start_download runs
  std::function<Result<AppSetup>()> build_config;  // the application configuration
};

// The windowed start with the given parts. Failures end the process: a
// configuration that cannot be built with status 101, a missing or broken
// window module or a window that cannot be built with status 1, each with one
// line on standard error and, where the system has one, the same in an error
// box (the window module shows its own for a window it cannot build).
[[noreturn]] void run_windowed_start(const config::Env& env, const WindowedOptions& options);

}  // namespace tervold
