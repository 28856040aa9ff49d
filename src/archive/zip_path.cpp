#include "archive/zip_path.h"

#include <algorithm>
#include <cctype>

namespace tervold::archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_separator(s[i])) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_drive(std::string_view c) {
  return c.size() >= 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0]));
}

}  // namespace

std::vector<std::string> zip_normal_components(std::string_view raw_name) {
  raw_name = raw_name.substr(0, raw_name.find('\0'));
  std::vector<std::string_view> parts = split(raw_name);
  size_t first = 0;
  if (raw_name.size() >= 2 && is_separator(raw_name[0]) && is_separator(raw_name[1])) {
    // "\\server\share\..." or a device form "\\?\X" / "\\.\X": the two
    // components after the leading pair name the volume, not a folder in it.
    first = std::min<size_t>(parts.size(), 4);
    if (first == 4 && (parts[2] == "?" || parts[2] == ".") && parts[3] == "UNC") {
      first = std::min<size_t>(parts.size(), 6);
    }
  } else if (!parts.empty() && is_drive(parts[0])) {
    // "C:x" is drive-relative: the drive goes, the rest of the component stays.
    parts[0].remove_prefix(2);
  }
  std::vector<std::string> out;
  for (size_t i = first; i < parts.size(); ++i) {
    std::string_view c = parts[i];
    if (c.empty() || c == "." || c == "..") continue;
    out.emplace_back(c);
  }
  return out;
}

}  // namespace tervold::archive
