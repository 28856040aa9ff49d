#pragma once

// The names of the data directory's own entries. The runtime archive is the
// one entry whose name comes from outside (the release's filename); it must
// never land on one of these.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervold::config {

// The settings record, rewritten by every Bootstrap run.
inline constexpr std::string_view kSettingsFile = "prestarter-config.json";
// The launcher and its ETag.
inline constexpr std::string_view kLauncherJar = "Launcher.jar";
inline constexpr std::string_view kLauncherEtag = ".launcher-etag";
// A new launcher JAR is written to a temporary file of its process's own,
// ".Launcher.jar.<process id>-<random>.tmp" (platform/temp_file.h), before
// it replaces Launcher.jar. Earlier versions used one fixed name, kept here
// so that nothing else ever takes it.
inline constexpr std::string_view kLauncherJarTempStem = ".Launcher.jar";
inline constexpr std::string_view kLauncherJarTemp = ".Launcher.jar.tmp";
// Held for a whole Bootstrap run, and for a launcher update.
inline constexpr std::string_view kBootstrapLock = ".bootstrap.lock";
inline constexpr std::string_view kLauncherLock = ".launcher.lock";
// A runtime directory is this prefix and a feature version in decimal.
inline constexpr std::string_view kRuntimeDirPrefix = "JRE-";
// The Windows web view's user data folder.
inline constexpr std::string_view kWebViewData = "EBWebView";

// The empty file in a runtime directory whose presence means the runtime is
// complete. Only the Bootstrap run makes it, never an archive.
inline constexpr std::string_view kCompletionMarker = "success-extracted-mark";

// The data directory joined with "JRE-{feature version}".
std::filesystem::path runtime_dir(const std::filesystem::path& data_dir,
                                  std::uint32_t feature_version);

// The data directory's own files (not its directories) by their full paths:
// what a file written under a name from outside must never turn out to be.
std::vector<std::filesystem::path> own_files(const std::filesystem::path& data_dir);

// True when an archive entry whose destination is rel (its components below
// the runtime directory) would create the completion marker, or something
// inside a directory of that name; extraction skips such entries. Letters
// compare without regard to case, as they do on Windows, where any spelling
// names the same file.
bool is_completion_marker_path(std::span<const std::string> rel);

// True when name, taken as one entry of the data directory, could open one of
// the entries above on any platform the program runs on. Names are compared
// as Windows compares them: ASCII letters without regard to case, trailing
// dots and spaces dropped, and anything from a ':' on taken as a stream of
// the entry before it. "JRE-" followed by any decimal digits is a runtime
// directory, whichever feature version it names; ".Launcher.jar." followed by
// anything ending in ".tmp" is a temporary launcher JAR. A name with a '~'
// followed by a digit counts too: on Windows it can be the short (8.3) name
// of any of them ("LAUNCH~1.JAR"), and no real release name has one.
bool is_layout_name(std::string_view name);

}  // namespace tervold::config
