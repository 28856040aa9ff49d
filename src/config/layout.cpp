#include "config/layout.h"

#include <array>
#include <cstddef>

#include "base/utf8.h"

namespace tervold::config {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The part of name that Windows takes as the entry's name: "x:stream" is a
// stream of x, and "x. ." is x.
std::string_view entry_part(std::string_view name) {
  name = name.substr(0, name.find(':'));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

}  // namespace

std::filesystem::path runtime_dir(const std::filesystem::path& data_dir,
                                  std::uint32_t feature_version) {
  return data_dir / (std::string(kRuntimeDirPrefix) + std::to_string(feature_version));
}

std::vector<std::filesystem::path> own_files(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> files;
  for (std::string_view name : {kSettingsFile, kLauncherJar, kLauncherEtag, kLauncherJarTemp,
                                kBootstrapLock, kLauncherLock}) {
    files.push_back(data_dir / utf8::to_path(name));
  }
  return files;
}

bool is_completion_marker_path(std::span<const std::string> rel) {
  return !rel.empty() && same_ignoring_case(rel.front(), kCompletionMarker);
}

bool is_layout_name(std::string_view name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '~' && name[i + 1] >= '0' && name[i + 1] <= '9') return true;
  }
  const std::string_view entry = entry_part(name);
  static constexpr std::string_view kTempPrefix = ".launcher.jar.";
  static constexpr std::string_view kTempSuffix = ".tmp";
  if (entry.size() >= kTempPrefix.size() + 1 &&
      same_ignoring_case(entry.substr(0, kTempPrefix.size()), kTempPrefix) &&
      entry.size() >= kTempSuffix.size() &&
      same_ignoring_case(entry.substr(entry.size() - kTempSuffix.size()), kTempSuffix)) {
    return true;
  }
  static constexpr std::array kFixed = {kSettingsFile,    kLauncherJar,   kLauncherEtag,
                                        kLauncherJarTemp, kBootstrapLock, kLauncherLock,
                                        kWebViewData};
  for (std::string_view fixed : kFixed) {
    if (same_ignoring_case(entry, fixed)) return true;
  }
  if (entry.size() <= kRuntimeDirPrefix.size() ||
      !same_ignoring_case(entry.substr(0, kRuntimeDirPrefix.size()), kRuntimeDirPrefix)) {
    return false;
  }
  for (char c : entry.substr(kRuntimeDirPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace tervold::config
