#include <cstring>

#include "support/os_error_text.h"

namespace tervold::testing {

// A std::errc value stands for a refusal of the program's own, told in the C
// runtime's words with the errno number. What Windows itself reports comes
// with a Win32 code and Windows' (or Wine's) words instead; tests of those
// compare the " (os error N)" part only.
std::string os_error_text(std::errc error) {
  const int code = static_cast<int>(error);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tervold::testing
