#pragma once

#include <filesystem>

#include "config/env.h"
#include "platform/clock.h"

namespace tervold {

// The process's work: the start-up decision, then either a whole fast launch
// or the windowed start. Never returns: both end the process themselves, the
// fast launch with status 0 once the launcher has been started or its failure
// written.
[[noreturn]] void run_app();

enum class StartPath { kFastLaunch, kWindowed };

struct StartDecision {
  StartPath path = StartPath::kWindowed;
  std::filesystem::path runtime_dir;  // set for a fast launch
};

// Reads the settings and looks for the completion marker; every failure means
// the windowed start. Settings exactly 30 days old still pass, as do settings
// from the future.
StartDecision decide_start(const config::Env& env, platform::UtcTime now);

// Runs the launcher for a fast launch; a failure's message and a line break go
// to standard output, and the message to the system's error box as well
// where there is one (Windows; it returns once the user has closed it).
void fast_launch(const std::filesystem::path& runtime_dir, const config::Env& env);

}  // namespace tervold
