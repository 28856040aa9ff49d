#include <cstring>

#include "support/os_error_text.h"

namespace tervold::testing {

// A std::errc value is the C runtime's errno number itself, on Windows too,
// where the program words such refusals of its own with the runtime's text.
// Failures that Windows reports through GetLastError read differently there.
std::string os_error_text(std::errc error) {
  const int code = static_cast<int>(error);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tervold::testing
