#include <cstdint>
#include <utility>

#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace tervold::platform {
namespace {

HANDLE native(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Whether two open handles are one file: the same volume and the same file
// index, whichever names they were opened by.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

Result<FileWriter> FileWriter::create(const std::filesystem::path& path,
                                      std::span<const std::filesystem::path> keep_apart) {
  // Opened as it is, without truncating: a link is opened as itself and
  // refused, and a file that is another name of one to keep apart (a short
  // 8.3 name resolves to the long one) is refused before anything changes.
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return os_error();
  if (auto regular = win32::check_regular(file.get(), path); !regular) return regular.error();
  BY_HANDLE_FILE_INFORMATION mine{};
  if (!keep_apart.empty() && !::GetFileInformationByHandle(file.get(), &mine)) return os_error();
  for (const std::filesystem::path& other : keep_apart) {
    // No access asked: only the identity is read, whoever holds the file.
    win32::Handle theirs(
        ::CreateFileW(other.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (theirs.valid() && ::GetFileInformationByHandle(theirs.get(), &info) &&
        same_file(mine, info)) {
      return Error{win32::narrow(path.wstring()) + " is the same file as " +
                   win32::narrow(other.wstring())};
    }
  }
  if (!::SetEndOfFile(file.get())) return os_error();
  return FileWriter(reinterpret_cast<NativeHandle>(file.release()));
}

Result<FileWriter> FileWriter::create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails on any name that exists; with OPEN_REPARSE_POINT not
  // even a dangling link is followed.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return os_error();
  return FileWriter(reinterpret_cast<NativeHandle>(file));
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(native(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (handle_ != kNoHandle) ::CloseHandle(native(handle_));
}

Result<void> FileWriter::write(std::span<const char> data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(native(handle_), p, piece, &written, nullptr)) return os_error();
    p += written;
    left -= written;
  }
  return {};
}

Result<void> FileWriter::truncate() {
  if (!::SetFilePointerEx(native(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(native(handle_))) {
    return os_error();
  }
  return {};
}

Result<void> FileWriter::close() {
  if (!::CloseHandle(native(std::exchange(handle_, kNoHandle)))) return os_error();
  return {};
}

}  // namespace tervold::platform
