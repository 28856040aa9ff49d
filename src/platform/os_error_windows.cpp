#include <string>
#include <system_error>

#include "platform/os_error.h"
#include "platform/win32.h"

namespace tervold::platform {
namespace {

// The system's own text for a Win32 error, in the user's language, without
// the line break FormatMessage ends it with.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  if (text.empty()) return "Unknown error";
  return win32::narrow(text);
}

// ERROR_DIRECTORY_NOT_SUPPORTED, which the MinGW headers lack.
constexpr DWORD kDirectoryNotSupported = 336;

// The Windows error that means what a C runtime's errno value means, for
// refusals the program words itself and for the few calls that report an
// errno: a Windows user reads the system's own text with a Windows code,
// never a POSIX one (21 is "Is a directory" to the C runtime and "The device
// is not ready" to Windows). Zero when Windows has no such error.
DWORD windows_code(int errno_value) {
  switch (static_cast<std::errc>(errno_value)) {
    case std::errc::operation_not_permitted:
    case std::errc::permission_denied:
      return ERROR_ACCESS_DENIED;
    case std::errc::no_such_file_or_directory:
      return ERROR_FILE_NOT_FOUND;
    case std::errc::file_exists:
      return ERROR_FILE_EXISTS;
    case std::errc::not_a_directory:
      return ERROR_DIRECTORY;
    case std::errc::is_a_directory:
      return kDirectoryNotSupported;
    case std::errc::invalid_argument:
      return ERROR_INVALID_PARAMETER;
    case std::errc::file_too_large:
      return ERROR_FILE_TOO_LARGE;
    case std::errc::no_space_on_device:
      return ERROR_DISK_FULL;
    case std::errc::filename_too_long:
      return ERROR_FILENAME_EXCED_RANGE;
    case std::errc::not_enough_memory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case std::errc::directory_not_empty:
      return ERROR_DIR_NOT_EMPTY;
    case std::errc::device_or_resource_busy:
      return ERROR_BUSY;
    case std::errc::too_many_files_open:
      return ERROR_TOO_MANY_OPEN_FILES;
    case std::errc::bad_file_descriptor:
      return ERROR_INVALID_HANDLE;
    case std::errc::cross_device_link:
      return ERROR_NOT_SAME_DEVICE;
    case std::errc::too_many_symbolic_link_levels:
      return ERROR_CANT_RESOLVE_FILENAME;
    case std::errc::function_not_supported:
    case std::errc::not_supported:
    case std::errc::operation_not_supported:
      return ERROR_NOT_SUPPORTED;
    case std::errc::io_error:
      return ERROR_IO_DEVICE;
    case std::errc::no_lock_available:
      return ERROR_LOCK_VIOLATION;
    case std::errc::resource_unavailable_try_again:
      return ERROR_RETRY;
    default:
      return 0;
  }
}

}  // namespace

Error os_error() {
  return os_error(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

Error os_error(std::error_code code) {
  // Codes of the C runtime and of std::errc are errno values; everything else
  // here comes from GetLastError.
  if (code.category() == std::generic_category()) {
    if (const DWORD windows = windows_code(code.value()); windows != 0) {
      code = std::error_code(static_cast<int>(windows), std::system_category());
    } else {
      // An errno Windows has no word for keeps the runtime's.
      return Error{code.message() + " (os error " + std::to_string(code.value()) + ")"};
    }
  }
  return Error{system_text(static_cast<DWORD>(code.value())) + " (os error " +
               std::to_string(code.value()) + ")"};
}

}  // namespace tervold::platform
