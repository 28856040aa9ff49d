/*
 * Reads a file at given offsets through a Win32 handle that each object owns alone. The handle is
 * checked to be a regular file before its size is taken, and a move leaves kNoHandle behind so
 * that it is closed once. A large read is made of several ReadFile calls, added up until the
 * buffer is full or the file ends.
 */
#include <utility>

#include "platform/os_error.h"
#include "platform/seekable_file.h"
#include "platform/win32.h"

namespace tervold::platform {

Result<SeekableFile> SeekableFile::open(const std::filesystem::path& path) {
  // Others may read, rename or delete the file while it is open, but not open it for writing. The
  // reparse flag opens a link itself rather than its target, so the check below sees the link.
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return os_error();
  if (auto regular = win32::check_regular(file.get(), path); !regular) return regular.error();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return os_error();
  // release gives up the local owner's claim, which leaves closing to the new object alone.
  return SeekableFile(reinterpret_cast<NativeHandle>(file.release()),
                      static_cast<std::uint64_t>(size.QuadPart));
}

SeekableFile::SeekableFile(SeekableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), size_(other.size_) {}

SeekableFile& SeekableFile::operator=(SeekableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
    size_ = other.size_;
  }
  return *this;
}

SeekableFile::~SeekableFile() {
  if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<size_t> SeekableFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    // The offset travels in the OVERLAPPED record, so reads at different
    // offsets never share a file position.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const size_t left = out.size() - done;
    // ReadFile counts in a DWORD, so a buffer of 4 GiB would be cut to a length of 0. Pieces of at
    // most 1 GiB avoid that: 2.5 GiB takes at least three rounds.
    const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out.data() + done, piece, &n, &where)) {
      // With an OVERLAPPED offset, a read at the end of the file fails with this code instead of
      // giving 0 bytes, so it ends the loop as a normal finish.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return os_error();
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace tervold::platform
