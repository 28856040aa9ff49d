#include "lib/windowed_start.h"

#include <cstdlib>

namespace tervold {

// The window arrives with the shell module; until then the windowed start
// has nothing to show and ends the process.
void run_windowed_start(const config::Env&) { std::exit(0); }

}  // namespace tervold
