#include "base/utf8.h"

#include <cstdint>

namespace tervold::utf8 {
namespace {

// Decodes the code point starting at text[i]; returns its length in bytes,
// or 0 when the bytes there are not well-formed.
size_t decode(std::string_view text, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool valid(std::string_view text) {
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t len = decode(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  char32_t cp;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = decode(text, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = decode(text, start, cp);
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Only the conversions for a platform whose paths are UTF-16 use these two.
[[maybe_unused]] void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point starting at text[i], advancing i; malformed bytes count as
// one replacement character each.
[[maybe_unused]] char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3
                                                                       : lead < 0xF5 ? 4
                                                                                     : 0;
  if (length == 0 || i + length > text.size() || !valid(text.substr(i, length))) {
    ++i;
    return kReplacement;
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  i += length;
  return c;
}

}  // namespace

// Paths hold UTF-8 bytes on POSIX systems and UTF-16 on Windows. The
// conversion is our own rather than the library's, which throws on a
// malformed name where a replacement character serves the user better.
std::string from_path(const std::filesystem::path& path) {
  using Unit = std::filesystem::path::value_type;
  if constexpr (sizeof(Unit) == 1) {
    return std::string(path.native().begin(), path.native().end());
  } else {
    const auto& units = path.native();
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = static_cast<char16_t>(units[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() &&
          static_cast<char16_t>(units[i + 1]) >= 0xDC00 &&
          static_cast<char16_t>(units[i + 1]) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(units[++i]) - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = kReplacement;
      }
      append_utf8(out, c);
    }
    return out;
  }
}

std::filesystem::path to_path(std::string_view text) {
  using Unit = std::filesystem::path::value_type;
  if constexpr (sizeof(Unit) == 1) {
    return std::filesystem::path(std::string(text));
  } else {
    std::basic_string<Unit> units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = next_code_point(text, i);
      if (c >= 0x10000) {
        units += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        units += static_cast<Unit>(c);
      }
    }
    return std::filesystem::path(std::move(units));
  }
}

}  // namespace tervold::utf8
