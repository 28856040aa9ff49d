#pragma once

// The text an operating-system failure reads as in the program's messages,
// built independently of the program's own helper so that tests catch a
// fault in either: the system's description, then " (os error N)".

#include <string>
#include <system_error>

namespace tervold::testing {

// os_error_text(std::errc::no_such_file_or_directory) on Linux:
// "No such file or directory (os error 2)". On Windows a refusal the program
// words itself reads as the Windows error that means the same, in the
// system's words: std::errc::is_a_directory is Windows' error 336.
std::string os_error_text(std::errc error);

#ifdef _WIN32
// The text of a failure Windows reports with its own code (GetLastError), in
// the system's words, then " (os error N)".
std::string windows_error_text(unsigned long code);
#endif

}  // namespace tervold::testing
