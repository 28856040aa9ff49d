#include "download/java_path.h"

#include "platform/process.h"

namespace tervold::download {

Result<std::filesystem::path> java_path(const std::filesystem::path& path) {
  auto usable = platform::path_for_child(path);
  if (!usable) return Error{"Java cannot use the data folder's path: " + usable.error().message};
  return usable;
}

}  // namespace tervold::download
