#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/os_error_text.h"

namespace tervold::testing {

// A std::errc value is the C runtime's errno number itself, on Windows too,
// where the program words such refusals of its own with the runtime's text.
// Failures that Windows reports through GetLastError read differently there.
std::string os_error_text(std::errc error) {
  const int code = static_cast<int>(error);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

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
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text + " (os error " + std::to_string(code) + ")";
}
#endif

}  // namespace tervold::testing
