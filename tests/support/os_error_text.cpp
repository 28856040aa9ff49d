#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/os_error_text.h"

namespace tervold::testing {

#ifdef _WIN32
namespace {

// The Windows errors that say what these errno values say; a Windows user
// reads the system's words with a Windows code for the program's own
// refusals too.
unsigned long windows_code(std::errc error) {
  switch (error) {
    case std::errc::operation_not_permitted:
    case std::errc::permission_denied:
      return 5;  // ERROR_ACCESS_DENIED
    case std::errc::no_such_file_or_directory:
      return 2;  // ERROR_FILE_NOT_FOUND
    case std::errc::file_exists:
      return 80;  // ERROR_FILE_EXISTS
    case std::errc::not_a_directory:
      return 267;  // ERROR_DIRECTORY
    case std::errc::is_a_directory:
      return 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
    case std::errc::invalid_argument:
      return 87;  // ERROR_INVALID_PARAMETER
    case std::errc::file_too_large:
      return 223;  // ERROR_FILE_TOO_LARGE
    case std::errc::filename_too_long:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case std::errc::too_many_symbolic_link_levels:
      return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case std::errc::no_lock_available:
      return 33;  // ERROR_LOCK_VIOLATION
    default:
      return 0;
  }
}

}  // namespace

std::string os_error_text(std::errc error) {
  const unsigned long code = windows_code(error);
  if (code != 0) return windows_error_text(code);
  return std::string(std::strerror(static_cast<int>(error))) + " (os error " +
         std::to_string(static_cast<int>(error)) + ")";
}
#else
// A std::errc value is the C runtime's errno number itself.
std::string os_error_text(std::errc error) {
  const int code = static_cast<int>(error);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}
#endif

#ifdef _WIN32
std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!wide.empty() && std::wstring_view(L"\r\n \t").find(wide.back()) != std::wstring_view::npos) {
    wide.pop_back();
  }
  if (wide.empty()) return "Unknown error (os error " + std::to_string(code) + ")";
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text + " (os error " + std::to_string(code) + ")";
}
#endif

}  // namespace tervold::testing
