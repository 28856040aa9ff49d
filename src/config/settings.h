#pragma once

// The settings file prestarter-config.json: which runtime the last Bootstrap
// run chose and when it began.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/env.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace tervold::config {

struct Config {
  std::string java_version;              // the release's version, e.g. "25+37"
  std::uint32_t java_feature_version = 0;  // names the runtime directory "JRE-{}"
  platform::UtcTime install_date;        // when the last run wrote the settings

  friend bool operator==(const Config&, const Config&) = default;
};

// env.data_dir() joined with "prestarter-config.json", or its error.
Result<std::filesystem::path> config_path(const Env& env);

// The record, or nothing when the file is absent, unreadable or not a valid
// record. Never fails and never writes.
std::optional<Config> load_config(const Env& env);

// Creates the file's directory with all missing parents and writes the record
// in one create-or-truncate write.
Result<void> save_config(const Config& config, const Env& env);

// The file's exact text for a record, and the strict reader of such text.
std::string serialize_config(const Config& config);
std::optional<Config> parse_config(std::string_view text);

}  // namespace tervold::config
