#include <cstring>

#include "support/os_error_text.h"

namespace tervold::testing {

// On POSIX a std::errc value is the errno number itself.
std::string os_error_text(std::errc error) {
  const int code = static_cast<int>(error);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tervold::testing
