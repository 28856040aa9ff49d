#pragma once

// The settings file prestarter-config.json: which runtime the last Bootstrap
// run chose and when it began.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/env.h"
#include "platform/clock.h"
#include "base/result.h"

namespace tervold::config {

struct Config {
  std::string java_version;                // the release's version, e.g. "25+37"
  std::uint32_t java_feature_version = 0;  // names the runtime directory "JRE-{}"
  platform::UtcTime install_date;          // when the last run wrote the settings

  friend bool operator==(const Config&, const Config&) = default;
};

// env.data_dir() joined with "prestarter-config.json", or its error.
Result<std::filesystem::path> config_path(const Env& env);

// The record, or nothing when the data directory cannot be found or the file
// is absent, unreadable or not a valid record. Never fails and never writes;
// an invalid file is left as it is. A file another program holds for a
// moment (on Windows: a scanner, a backup) is waited for, a few seconds at
// most (platform::read_file).
std::optional<Config> load_config(const Env& env);

// Creates the file's directory with all missing parents and puts the record
// in place in one step (platform::replace_with_contents): a temporary file
// beside it, then a rename over the old file, a read-only one included.
// Fails with the error of config_path, of serialize_config, the system's
// message for a directory that cannot be made, or "Cannot write <path>: "
// and the system's message. Temporary files that ended processes left
// behind are removed.
Result<void> save_config(const Config& config, const Env& env);

// The file's exact text for a record: five lines of two-space indented JSON,
// LF line ends, no final line break. Fails when java_version is not valid
// UTF-8 or install_date has no four-digit year (see format_rfc3339), because
// such a file could not be read back.
Result<std::string> serialize_config(const Config& config);

// The strict reader of the file's text: valid UTF-8 without a byte-order
// mark, one JSON object holding each of the three keys exactly once (other
// keys are skipped whatever their value, and may repeat), or an array of
// exactly the three values in field order. Nothing for anything else.
std::optional<Config> parse_config(std::string_view text);

}  // namespace tervold::config
