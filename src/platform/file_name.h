#pragma once

// What a file name means to the system beyond naming a file.

#include <string_view>

namespace tervold::platform {

// Whether a file of this name (UTF-8, one path component) would open a
// device instead of a file in whatever folder it is opened: on Windows CON,
// PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (COM and LPT also with a
// superscript digit), in any case and with any extension ("nul.zip",
// "COM1.tar.gz"), spaces before the first dot ignored. Never on POSIX
// systems, whose devices live in /dev.
bool names_a_device(std::string_view name);

}  // namespace tervold::platform
