#pragma once

// The Bootstrap run: release, settings, download, extraction, class-data
// archive, completion marker, launcher. Reports only through events.

#include "config/env.h"
#include "lib/install/events.h"

namespace tervold {

// Runs to the end or to the first failure on the calling thread. Emits zero or
// more download-progress and extract-progress, then either error, or running
// followed by done or error. Before it changes anything (the settings
// included), it fails when a Java of the runtime it would unpack into runs
// ("close the Tervold Launcher and try again"; checked again once the
// archive is in), and when the paths the runtime's Java would be given have
// no spelling it reads (download::java_path).
void run_bootstrap(const EventSink& sink, const config::Env& env);

}  // namespace tervold
