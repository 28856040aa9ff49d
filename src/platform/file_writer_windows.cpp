#include <cstdint>
#include <utility>

#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace tervold::platform {
namespace {

HANDLE native(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
