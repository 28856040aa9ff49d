#pragma once

// Readable test failure output for settings records.

#include <ostream>

#include "config/settings.h"

namespace tervold::config {

inline void PrintTo(const Config& config, std::ostream* out) {
  *out << "{java_version: \"";
  for (unsigned char c : config.java_version) {
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      *out << "\\x" << kHex[c >> 4] << kHex[c & 0xF];
    } else {
      *out << static_cast<char>(c);
    }
  }
  *out << "\", java_feature_version: " << config.java_feature_version
       << ", install_date: " << config.install_date.seconds << "s " << config.install_date.nanos
       << "ns}";
}

}  // namespace tervold::config
