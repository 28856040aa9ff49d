#include "platform/error_box.h"

namespace tervold::platform {

// A box would need GTK, which only the window module loads; a program run
// from a desktop entry keeps its standard error in the session's journal.
bool show_error_box(std::string_view, std::string_view) { return false; }

}  // namespace tervold::platform
