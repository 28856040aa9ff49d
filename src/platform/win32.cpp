// Built on Windows only (see CMakeLists.txt of this folder).

#include "platform/win32.h"

#include <algorithm>
#include <climits>
#include <thread>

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

std::wstring extended_path(const std::filesystem::path& path) {
  // CreateDirectoryW's limit, the lowest of the file calls: MAX_PATH less
  // room for an 8.3 name.
  constexpr std::size_t kShortEnough = MAX_PATH - 12;
  const std::wstring& text = path.native();
  if (text.size() < kShortEnough || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\") ||
      !path.is_absolute()) {
    return text;
  }
  const std::wstring normal = path.lexically_normal().native();
  if (normal.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + normal.substr(2);
  return L"\\\\?\\" + normal;
}

std::wstring without_prefix(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

bool sharing_violation(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

bool SharingRetry::again(DWORD code) {
  if (!sharing_violation(code) || std::chrono::steady_clock::now() >= until_) {
    ::SetLastError(code);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::SetLastError(code);
  return true;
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
