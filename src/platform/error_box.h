#pragma once

// Telling the user of a failure where a program without a console has no
// other voice: a windowed Windows program's standard error is read by nobody.

#include <string_view>

namespace tervold::platform {

// Shows text in the system's modal error box titled title and returns once
// the user has closed it. Returns false when the system has no such box or
// cannot show it (POSIX: none without a toolkit, and the window module's
// toolkit is loaded only for the window itself). Any thread; blocks it.
bool show_error_box(std::string_view title, std::string_view text);

}  // namespace tervold::platform
