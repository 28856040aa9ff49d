#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace tervold::platform {
namespace {

// The rename by handle that can replace a file another process holds open
// needs information class 22 (Windows 10 1607) and its flags, which the
// MinGW headers only declare for a version number they never reach. The
// record is FILE_RENAME_INFO with its first member read as flags.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};
static_assert(offsetof(RenameInfoEx, root_directory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(RenameInfoEx, file_name) == offsetof(FILE_RENAME_INFO, FileName));

bool is_dir(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<void> write_all(HANDLE file, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count; large buffers go in pieces.
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(file, p, piece, &written, nullptr)) return os_error();
    p += written;
    size -= written;
  }
  return {};
}

// Renames an open file over target, replacing it even while another process
// has target open for reading (a running launcher holds its JAR open), which
// MoveFileEx refuses with access denied.
Result<void> rename_by_handle(const std::filesystem::path& from, const std::filesystem::path& to) {
  win32::Handle file(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return os_error();
  std::error_code ec;
  const std::wstring target = std::filesystem::absolute(to, ec).wstring();
  if (ec) return os_error(ec);
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(RenameInfoEx) + name_bytes);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::copy(target.begin(), target.end(), info->file_name);
  if (!::SetFileInformationByHandle(file.get(), kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return os_error();
  }
  return {};
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool entry_exists(const std::filesystem::path& path) {
  // Attributes are those of a link itself, so a dangling one still counts.
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> remove_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return os_error(std::error_code(static_cast<int>(code), std::system_category()));
  }
  // A link to a directory is removed as a directory; the link goes, never
  // what it points to.
  const bool directory_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const BOOL removed = directory_link ? ::RemoveDirectoryW(path.c_str())
                                      : ::DeleteFileW(path.c_str());
  if (!removed) return os_error();
  return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
  if (path.empty() || is_dir(path)) return {};
  // Parents first; a root or a drive that does not exist fails on its child.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = create_dirs(parent); !made) return made;
  }
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  const std::error_code failure(static_cast<int>(::GetLastError()), std::system_category());
  // Another process may have made it in the meantime.
  if (is_dir(path)) return {};
  return os_error(failure);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view data) {
  // Opened as it is, without truncating: a link is opened as itself and
  // refused, and only a regular file is then cut to nothing.
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return os_error();
  if (auto regular = win32::check_regular(file.get(), path); !regular) return regular;
  if (!::SetEndOfFile(file.get())) return os_error();
  if (auto written = write_all(file.get(), data.data(), data.size()); !written) return written;
  if (!::CloseHandle(file.release())) return os_error();
  return {};
}

Result<void> replace_with_empty_file(const std::filesystem::path& path) {
  if (auto removed = remove_file(path); !removed) return removed;
  // CREATE_NEW fails on any name that exists; with OPEN_REPARSE_POINT not
  // even a link planted in between is followed.
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return os_error();
  if (!::CloseHandle(file.release())) return os_error();
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_size) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all;
  // a link is opened as itself and refused.
  win32::Handle file(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return os_error();
  if (auto regular = win32::check_regular(file.get(), path); !regular) return regular.error();
  const auto too_large = [&] {
    return Error{win32::narrow(path.wstring()) + " is larger than " + std::to_string(max_size) +
                 " bytes"};
  };
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return os_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > max_size) return too_large();
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return os_error();
    if (n == 0) break;
    if (out.size() + n > max_size) return too_large();
    out.append(buf, n);
  }
  return out;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD code = ::GetLastError();
  if (code != ERROR_ACCESS_DENIED)
    return os_error(std::error_code(static_cast<int>(code), std::system_category()));
  return rename_by_handle(from, to);
}

}  // namespace tervold::platform
