#pragma once

// Turning a ZIP entry's raw name into path components that cannot leave the
// directory they are joined to.

#include <string>
#include <string_view>
#include <vector>

namespace tervold::archive {

// The normal components of raw_name: the name is cut at its first NUL; "/" and
// "\" both separate (archives made on Windows use either); a leading drive
// ("C:") or network prefix ("\\server\share", "\\?\C:") is dropped, and so are
// empty, "." and ".." components. What is left never names a parent.
std::vector<std::string> zip_normal_components(std::string_view raw_name);

}  // namespace tervold::archive
