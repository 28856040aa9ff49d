#pragma once

#include <filesystem>
#include <optional>

namespace tervold::platform {

// The user's roaming application-data folder: on Linux $XDG_DATA_HOME when it
// is an absolute path, else <home>/.local/share with the home directory from
// the password database, then $HOME. Nothing when no home can be found.
// Creates nothing.
std::optional<std::filesystem::path> roaming_app_data();

}  // namespace tervold::platform
