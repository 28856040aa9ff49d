#pragma once

// UTF-8 checks on byte strings read from files.

#include <string_view>

namespace tervold::utf8 {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid(std::string_view text);

// text without leading and trailing Unicode white space (line breaks,
// no-break spaces and the other White_Space characters). text must be valid.
std::string_view trim_white_space(std::string_view text);

}  // namespace tervold::utf8
