/*
 * Writes each byte as two digits, high half first, so 0x0a becomes "0a" and keeps its zero.
 */
#include "platform/sha1.h"

namespace tervold::platform {

std::string to_hex(const Sha1Digest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace tervold::platform
