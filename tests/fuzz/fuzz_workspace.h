#pragma once

// The scratch directory the extraction fuzz targets unpack into, made once
// per process, and the clean-up between inputs (which must also get through
// read-only directories an archive left behind).

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tervold::fuzzing {

inline const std::filesystem::path& scratch_dir(const char* prefix) {
  static const std::filesystem::path dir = [prefix] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline void remove_tree(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(p, ec);
}

}  // namespace tervold::fuzzing
