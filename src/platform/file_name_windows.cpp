#include <algorithm>

#include "platform/file_name.h"

namespace tervold::platform {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(),
                    [](char a, char b) { return ascii_upper(a) == b; });
}

}  // namespace

bool names_a_device(std::string_view name) {
  // The device is what stands before the first dot, spaces at its end
  // ignored; Windows opens it in any folder.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equals_upper(stem, device)) return true;
  }
  if (stem.size() < 4 ||
      !(equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace tervold::platform
