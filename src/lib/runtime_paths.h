#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tervold {

inline constexpr const char* kCompletionMarker = "success-extracted-mark";

// The data directory joined with "JRE-{feature version}".
inline std::filesystem::path runtime_dir_for(const std::filesystem::path& data_dir,
                                             std::uint32_t feature_version) {
  return data_dir / ("JRE-" + std::to_string(feature_version));
}

}  // namespace tervold
