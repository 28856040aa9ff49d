#include "download/jar_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/zip_methods.h"
#include "archive/zip_reader.h"
#include "platform/seekable_file.h"

namespace tervold::download {
namespace {

constexpr std::string_view kManifestName = "META-INF/MANIFEST.MF";
// The main section comes first and is a few lines long; past this much of a
// manifest nothing more is looked at.
constexpr size_t kMaxManifestRead = 1 << 20;

Error not_a_jar(const std::string& why) {
  return Error{"Failed to download launcher: the file received is not a JAR (" + why + ")"};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One header of the manifest's main section: "Name: value", continued on
// lines that begin with one space.
bool names_main_class(std::string_view header) {
  const size_t colon = header.find(':');
  if (colon == std::string_view::npos) return false;
  return same_ignoring_case(header.substr(0, colon), "Main-Class") &&
         !trim(header.substr(colon + 1)).empty();
}

// Whether the main section (up to the first empty line) has a Main-Class
// with a value. Lines end with CR LF, LF or CR.
bool has_main_class(std::string_view manifest) {
  std::string header;
  bool in_header = false;
  while (!manifest.empty()) {
    const size_t end = manifest.find_first_of("\r\n");
    const std::string_view line = manifest.substr(0, end);
    if (end == std::string_view::npos) {
      manifest = {};
    } else {
      const bool crlf =
          manifest[end] == '\r' && end + 1 < manifest.size() && manifest[end + 1] == '\n';
      manifest.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (line.empty()) break;  // the main section ends here
    if (line.front() == ' ' && in_header) {
      header.append(line.substr(1));
      continue;
    }
    if (in_header && names_main_class(header)) return true;
    header.assign(line);
    in_header = true;
  }
  return in_header && names_main_class(header);
}

std::string entry_name(const archive::ZipEntry& entry) {
  // For the message only: what the name holds up to a NUL, at most a line.
  std::string name = entry.raw_name.substr(0, entry.raw_name.find('\0'));
  if (name.size() > 200) name = name.substr(0, 200) + "...";
  return name;
}

}  // namespace

Result<void> check_launcher_jar(const std::filesystem::path& path) {
  auto file = platform::SeekableFile::open(path);
  if (!file) return file.error();
  const platform::SeekableFile& f = *file;
  if (f.size() == 0) return Error{"Failed to download launcher: the file received is empty"};
  auto zip = archive::ZipArchive::open(
      [&f](std::uint64_t offset, std::span<std::uint8_t> out) { return f.read_at(offset, out); },
      f.size());
  if (!zip) return not_a_jar(zip.error().message);
  if (zip->archive_end() != f.size()) {
    return not_a_jar(std::to_string(f.size() - zip->archive_end()) +
                     " bytes follow the end of the archive");
  }

  std::array<std::uint8_t, 64 * 1024> buffer;
  std::optional<std::string> manifest;
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
    auto entry = zip->entry(i);
    if (!entry) return not_a_jar(entry.error().message);
    if (entry->method != archive::kMethodStored && entry->method != archive::kMethodDeflate) {
      return not_a_jar(entry_name(*entry) + " is compressed with method " +
                       std::to_string(entry->method) + ", which Java cannot read");
    }
    if (auto local = zip->check_local_header(*entry); !local) {
      return not_a_jar(local.error().message + " in " + entry_name(*entry));
    }
    auto data = zip->open_entry(*entry);
    if (!data) return not_a_jar(data.error().message + " in " + entry_name(*entry));
    const bool is_manifest = !manifest && entry->raw_name == kManifestName;
    if (is_manifest) manifest.emplace();
    for (;;) {
      auto n = (*data)(buffer);
      if (!n) return not_a_jar(n.error().message + " in " + entry_name(*entry));
      if (*n == 0) break;
      if (is_manifest && manifest->size() < kMaxManifestRead) {
        const size_t take = std::min(*n, kMaxManifestRead - manifest->size());
        manifest->append(reinterpret_cast<const char*>(buffer.data()), take);
      }
    }
  }
  if (!manifest) return not_a_jar("it has no " + std::string(kManifestName));
  if (!has_main_class(*manifest)) return not_a_jar("its manifest names no Main-Class");
  return {};
}

}  // namespace tervold::download
