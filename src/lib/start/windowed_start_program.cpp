// The program's own windowed start: the real Bootstrap run and the compiled-in
// configuration. Kept apart from the windowed start itself so that a test host
// can run the same start with stand-ins without linking the run. Where the
// build links the window into the program (Windows: one .exe, nothing beside
// it), the start takes that window; elsewhere it loads the module.

#include "lib/install/bootstrap.h"
#include "lib/start/windowed_start.h"

namespace tervold {

void run_windowed_start(const config::Env& env) {
  WindowedOptions options;
  options.run = run_bootstrap;
  options.build_config = build_app_setup;
#ifdef TERVOLD_SHELL_BUILTIN
  options.shell = tervold_shell_builtin();
#endif
  run_windowed_start(env, options);
}

}  // namespace tervold
