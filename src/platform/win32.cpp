// Built on Windows only (see CMakeLists.txt of this folder).

#include "platform/win32.h"

#include <algorithm>
#include <climits>

namespace tervold::platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Text handed to the system is never anywhere near INT_MAX bytes; clamping
  // keeps the conversion defined if it ever were.
  const int in = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int in = static_cast<int>(std::min<std::size_t>(utf16.size(), INT_MAX));
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

Result<void> check_regular(HANDLE file, const std::filesystem::path& path) {
  const auto refused = [&] { return Error{narrow(path.wstring()) + " is not a regular file"}; };
  if (::GetFileType(file) != FILE_TYPE_DISK) return refused();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return refused();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return refused();
  }
  return {};
}

}  // namespace tervold::platform::win32
