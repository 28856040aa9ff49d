#include "config/data_dir.h"

#include "platform/known_folder.h"

namespace tervold::config {

Result<std::filesystem::path> data_dir() {
  auto folder = platform::roaming_app_data();
  if (!folder) return Error{"Cannot find AppData directory"};
  return *folder / "TervoldLauncherStore";
}

}  // namespace tervold::config
