#pragma once

#include "config/env.h"

namespace tervold {

// Opens the window with the page and hands the main thread to its event loop;
// the process ends from there (close_app: status 0). Does not return.
[[noreturn]] void run_windowed_start(const config::Env& env);

}  // namespace tervold
