// Built on Windows only (see CMakeLists.txt of this folder).
//
// Every entry below the root is opened with NtCreateFile relative to the
// handle of the directory holding it, one component at a time, and always
// with FILE_OPEN_REPARSE_POINT: a junction or symbolic link is then opened as
// itself and refused, never followed. Win32 has no call that opens relative
// to a handle, hence the native one. Names are checked before they reach the
// system: Windows would strip a trailing dot or space, read a colon as an
// alternate data stream and a device name as the device.

#include "platform/win32.h"

#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/confined_root.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace tervold::platform {
namespace {

constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusNameTooLong = static_cast<NTSTATUS>(0xC0000106);

// What Windows refuses when it meets a reparse point it was told not to
// follow; our refusal of a link among the parents reads the same.
constexpr DWORD kReparsePointEncountered = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

// The delete that takes the name away at once, even while another process
// has the file open, and that ignores the read-only attribute (Windows 10
// 1809). The MinGW headers lack it; older systems and Wine refuse it, and
// the classic delete is used then.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// A symbolic link's reparse data; the headers keep it to the driver kit.
constexpr DWORD kSymlinkRelative = 0x1;  // SYMLINK_FLAG_RELATIVE
struct SymlinkReparseHeader {
  DWORD tag;
  WORD data_length;  // bytes after this header's first eight
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  DWORD flags;
  // then the path buffer: the substitute name, then the print name
};
constexpr size_t kReparseHeaderBytes = 8;

HANDLE native(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
NativeHandle held(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

Error nt_error(NTSTATUS status) {
  return os_error(
      std::error_code(static_cast<int>(::RtlNtStatusToDosError(status)), std::system_category()));
}

Error win32_error(DWORD code) {
  return os_error(std::error_code(static_cast<int>(code), std::system_category()));
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(),
                    [](char a, char b) { return ascii_upper(a) == b; });
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (and COM or LPT with a superscript
// digit), whatever their case and extension: Windows opens the device for
// them in any folder. The device is what stands before the first dot, spaces
// at its end ignored.
bool reserved_device(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equals_upper(stem, device)) return true;
  }
  if (stem.size() < 4 ||
      !(equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool plain_name(const std::string& c) {
  if (c.empty() || c == "." || c == "..") return false;
  if (c.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return false;
  if (c.back() == '.' || c.back() == ' ') return false;
  return !reserved_device(c);
}

bool all_plain(std::span<const std::string> rel) {
  return std::all_of(rel.begin(), rel.end(), plain_name);
}

struct Opened {
  NTSTATUS status;
  HANDLE handle;
  bool created = false;  // the call made the entry
};

constexpr ULONG_PTR kFileCreated = 2;  // FILE_CREATED, in the I/O status

// Opens or makes name inside parent, never through a link: a reparse point at
// name is opened as itself. options adds FILE_DIRECTORY_FILE or
// FILE_NON_DIRECTORY_FILE.
Opened open_below(HANDLE parent, const std::string& name, ACCESS_MASK access, ULONG disposition,
                  ULONG options, ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
  std::wstring wide = win32::widen(name);
  // A counted string holds at most 32767 characters; Windows allows 255 in
  // one component anyway, so a longer one is refused as the system would.
  if (wide.size() > 32767) return {kStatusNameTooLong, nullptr};
  UNICODE_STRING object_name;
  object_name.Buffer = wide.data();
  object_name.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = ::NtCreateFile(
      &handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return {status, status >= 0 ? handle : nullptr, status >= 0 && io.Information == kFileCreated};
}

constexpr ACCESS_MASK kDirAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

Result<DWORD> attributes_of(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return os_error();
  return info.FileAttributes;
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_plain_dir(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(attributes);
}

// Sets or clears the read-only attribute; times stay as they are (zero in
// the record means "unchanged").
Result<void> set_read_only(HANDLE h, bool read_only) {
  Result<DWORD> attributes = attributes_of(h);
  if (!attributes) return attributes.error();
  DWORD wanted = read_only ? (*attributes | FILE_ATTRIBUTE_READONLY)
                           : (*attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (wanted == *attributes) return {};
  FILE_BASIC_INFO info{};
  // Zero attributes would mean "unchanged" too.
  info.FileAttributes = wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) return os_error();
  return {};
}

// Opens (making it first when asked) one directory below parent, never
// through a link; made tells whether this call made it.
Result<HANDLE> open_dir(HANDLE parent, const std::string& name, Parents parents, bool& made) {
  const ULONG disposition = parents == Parents::kCreate ? FILE_OPEN_IF : FILE_OPEN;
  Opened dir = open_below(parent, name, kDirAccess, disposition, FILE_DIRECTORY_FILE);
  if (dir.status < 0) return nt_error(dir.status);
  made = dir.created;
  win32::Handle owned(dir.handle);
  Result<DWORD> attributes = attributes_of(owned.get());
  if (!attributes) return attributes.error();
  // A junction or directory link opens as a directory of its own.
  if (is_link(*attributes)) return win32_error(kReparsePointEncountered);
  return owned.release();
}

// Marks the open entry h for deletion; the name goes when the last handle
// closes (at once where the system can do it the POSIX way).
Result<void> delete_entry(HANDLE h) {
  DWORD ex = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  // The classic delete refuses a read-only entry.
  if (Result<void> r = set_read_only(h, false); !r) return r;
  FILE_DISPOSITION_INFO classic{TRUE};
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) {
    return os_error();
  }
  return {};
}

// Clears the way for a new non-directory at name: a file or link there goes
// (the link itself, not what it points to); a directory stays and fails.
Result<void> remove_non_dir(HANDLE parent, const std::string& name) {
  Opened entry = open_below(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_OPEN, 0);
  if (entry.status == kStatusObjectNameNotFound) return {};
  if (entry.status < 0) return nt_error(entry.status);
  win32::Handle owned(entry.handle);
  Result<DWORD> attributes = attributes_of(owned.get());
  if (!attributes) return attributes.error();
  if (is_plain_dir(*attributes)) return os_error(std::errc::is_a_directory);
  return delete_entry(owned.get());
}

}  // namespace

ConfinedFile::ConfinedFile(ConfinedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), pos_(other.pos_), end_(other.end_) {}

ConfinedFile& ConfinedFile::operator=(ConfinedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(native(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
    pos_ = other.pos_;
    end_ = other.end_;
  }
  return *this;
}

ConfinedFile::~ConfinedFile() {
  if (handle_ != kNoHandle) ::CloseHandle(native(handle_));
}

Result<void> ConfinedFile::write(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count; large buffers go in pieces.
    const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(native(handle_), p, piece, &written, nullptr)) return os_error();
    p += written;
    left -= written;
  }
  pos_ += data.size();
  end_ = std::max(end_, pos_);
  return {};
}

Result<void> ConfinedFile::skip(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max());
  if (n > kMax - pos_) return os_error(std::errc::file_too_large);
  if (n == 0) return {};
  // Only a sparse file keeps skipped ranges as holes; otherwise they are
  // written as zeros, which reads the same, so a file system without sparse
  // files is no failure.
  DWORD returned = 0;
  ::DeviceIoControl(native(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(n);
  if (!::SetFilePointerEx(native(handle_), distance, nullptr, FILE_CURRENT)) return os_error();
  pos_ += n;
  return {};
}

Result<void> ConfinedFile::end_here() {
  if (pos_ > end_) {
    // The file position is pos_ already: the end goes there.
    if (!::SetEndOfFile(native(handle_))) return os_error();
    end_ = pos_;
  }
  return {};
}

Result<void> ConfinedFile::set_times(std::int64_t seconds) {
  // FILETIME counts 100-nanosecond ticks since 1601-01-01T00:00:00Z.
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kMaxSeconds =
      std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - kSecondsFrom1601To1970;
  if (seconds < -kSecondsFrom1601To1970 || seconds > kMaxSeconds) {
    return os_error(std::errc::invalid_argument);
  }
  const auto ticks =
      static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  if (!::SetFileTime(native(handle_), nullptr, &time, &time)) return os_error();
  return {};
}

Result<void> ConfinedFile::set_mode(unsigned mode) {
  // The owner-write bit is the one permission Windows has a file attribute
  // for. The open handle keeps its right to write.
  return set_read_only(native(handle_), (mode & 0200) == 0);
}

Result<void> ConfinedFile::close() {
  if (!::CloseHandle(native(std::exchange(handle_, kNoHandle)))) return os_error();
  return {};
}

Result<NativeHandle> ConfinedRoot::DirChain::open_level(NativeHandle parent,
                                                        const std::string& name, Parents parents,
                                                        bool& made) {
  Result<HANDLE> dir = open_dir(native(parent), name, parents, made);
  if (!dir) return dir.error();
  return held(*dir);
}

void ConfinedRoot::DirChain::close_level(NativeHandle handle) { ::CloseHandle(native(handle)); }

ConfinedRoot::ConfinedRoot(std::filesystem::path root) : root_(std::move(root)) {}

ConfinedRoot::~ConfinedRoot() {
  if (root_handle_ != kNoHandle) ::CloseHandle(native(root_handle_));
}

Result<NativeHandle> ConfinedRoot::root_handle(Parents parents) {
  if (root_handle_ != kNoHandle) return root_handle_;
  // The root's own path is the caller's choice, so links in it are followed.
  const auto open_root = [this] {
    return ::CreateFileW(root_.c_str(), kDirAccess | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  HANDLE h = open_root();
  if (h == INVALID_HANDLE_VALUE && parents == Parents::kCreate) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      if (auto made = create_dirs(root_); !made) return made.error();
      report_made({});
      h = open_root();
    } else {
      return win32_error(code);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return os_error();
  root_handle_ = held(h);
  return root_handle_;
}

Result<NativeHandle> ConfinedRoot::parent_handle(std::span<const std::string> rel,
                                                 Parents parents) {
  Result<NativeHandle> root = root_handle(parents);
  if (!root) return root.error();
  return targets_.open(*root, rel.first(rel.size() - 1), parents, made_);
}

Result<void> ConfinedRoot::create_dir(std::span<const std::string> rel, unsigned,
                                      Parents parents) {
  // A directory's read-only attribute keeps nobody from writing into it on
  // Windows; the mode has nothing else to say here. It is cleared where an
  // earlier run or another program left it, as the owner's rights are kept.
  if (rel.empty()) {
    const bool existed = entry_exists(root_);
    if (auto made = create_dirs(root_); !made) return made;
    if (!existed) report_made({});
    Result<NativeHandle> root = root_handle(Parents::kMustExist);
    if (!root) return root.error();
    return set_read_only(native(*root), false);
  }
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<NativeHandle> parent = parent_handle(rel, parents);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  Opened made = open_below(native(*parent), name, FILE_READ_ATTRIBUTES, FILE_CREATE,
                           FILE_DIRECTORY_FILE);
  if (made.status >= 0) {
    ::CloseHandle(made.handle);
    report_made(rel);
    return {};
  }
  if (made.status != kStatusObjectNameCollision) return nt_error(made.status);
  Opened existing = open_below(native(*parent), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_OPEN, 0);
  if (existing.status < 0) return nt_error(existing.status);
  win32::Handle owned(existing.handle);
  Result<DWORD> attributes = attributes_of(owned.get());
  if (!attributes) return attributes.error();
  if (!is_plain_dir(*attributes)) return os_error(std::errc::file_exists);
  return set_read_only(owned.get(), false);
}

Result<ConfinedFile> ConfinedRoot::create_file(std::span<const std::string> rel, unsigned mode,
                                               Parents parents) {
  if (rel.empty()) return os_error(std::errc::is_a_directory);
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<NativeHandle> parent = parent_handle(rel, parents);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (Result<void> r = remove_non_dir(native(*parent), name); !r) return r.error();
  // FILE_CREATE: should something appear between the delete and here, fail
  // rather than write into it. A read-only file made so still gives a
  // handle that writes.
  const ULONG attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Opened file = open_below(native(*parent), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                           FILE_CREATE, FILE_NON_DIRECTORY_FILE, attributes);
  if (file.status < 0) return nt_error(file.status);
  report_made(rel);
  return ConfinedFile(held(file.handle));
}

Result<void> ConfinedRoot::symlink(std::span<const std::string> rel, const std::string& target) {
  if (rel.empty()) return os_error(std::errc::file_exists);
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  // The target's steps must mean on Windows what they meant to the caller:
  // "/" separated "..", "." or plain names, nothing Windows reads otherwise.
  std::vector<std::string> steps;
  for (size_t start = 0; start <= target.size();) {
    size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    steps.push_back(target.substr(start, slash - start));
    start = slash + 1;
  }
  std::wstring text;
  std::vector<std::string> resolved(rel.begin(), rel.end() - 1);
  for (const std::string& step : steps) {
    if (step == "..") {
      if (resolved.empty()) return os_error(std::errc::invalid_argument);
      resolved.pop_back();
    } else if (step != "." && !plain_name(step)) {
      return os_error(std::errc::invalid_argument);
    } else if (step != ".") {
      resolved.push_back(step);
    }
    if (!text.empty()) text += L'\\';
    text += win32::widen(step);
  }

  Result<NativeHandle> root = root_handle(Parents::kMustExist);
  if (!root) return root.error();
  // Windows links a directory and a file differently; a target that is not
  // (yet) a directory gets a file link.
  const bool to_dir = static_cast<bool>(link_sources_.open(*root, resolved, Parents::kMustExist));
  Result<NativeHandle> parent = parent_handle(rel, Parents::kMustExist);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (Result<void> r = remove_non_dir(native(*parent), name); !r) return r;

  // The link is made in place, from the entry's own handle, so that it lands
  // below the parent held here; CreateSymbolicLinkW would go by path.
  Opened entry = open_below(native(*parent), name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                            FILE_CREATE, to_dir ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
  if (entry.status < 0) return nt_error(entry.status);
  win32::Handle owned(entry.handle);
  const size_t text_bytes = text.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(SymlinkReparseHeader) + 2 * text_bytes);
  if (buffer.size() > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return os_error(std::errc::filename_too_long);
  SymlinkReparseHeader header{};
  header.tag = IO_REPARSE_TAG_SYMLINK;
  header.data_length = static_cast<WORD>(buffer.size() - kReparseHeaderBytes);
  header.substitute_offset = 0;
  header.substitute_length = static_cast<WORD>(text_bytes);
  header.print_offset = static_cast<WORD>(text_bytes);
  header.print_length = static_cast<WORD>(text_bytes);
  header.flags = kSymlinkRelative;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&header), sizeof header, buffer.data());
  std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), text_bytes,
              buffer.data() + sizeof header);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), text_bytes,
              buffer.data() + sizeof header + text_bytes);
  DWORD returned = 0;
  if (!::DeviceIoControl(owned.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    // Without the privilege to make links this is where Windows says no; its
    // words are the failure, and the empty entry made for the link goes.
    Error refused = os_error();
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(owned.get(), FileDispositionInfo, &gone, sizeof gone);
    return refused;
  }
  report_made(rel);
  return {};
}

Result<void> ConfinedRoot::hard_link(std::span<const std::string> source,
                                     std::span<const std::string> rel) {
  if (rel.empty() || source.empty()) return os_error(std::errc::operation_not_permitted);
  if (!all_plain(rel) || !all_plain(source)) return os_error(std::errc::invalid_argument);
  if (std::equal(source.begin(), source.end(), rel.begin(), rel.end())) return {};

  Result<NativeHandle> root = root_handle(Parents::kMustExist);
  if (!root) return root.error();
  Result<NativeHandle> src_parent =
      link_sources_.open(*root, source.first(source.size() - 1), Parents::kMustExist);
  if (!src_parent) return src_parent.error();
  Opened src = open_below(native(*src_parent), source.back(),
                          FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0);
  if (src.status < 0) return nt_error(src.status);
  win32::Handle src_file(src.handle);
  Result<DWORD> attributes = attributes_of(src_file.get());
  if (!attributes) return attributes.error();
  if (is_link(*attributes)) return Error{"the link's source is a symbolic link"};
  if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return os_error(std::errc::operation_not_permitted);
  }

  Result<NativeHandle> parent = parent_handle(rel, Parents::kMustExist);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (Result<void> r = remove_non_dir(native(*parent), name); !r) return r;
  // The new name is given relative to the parent's handle, like every other.
  const std::wstring wide = win32::widen(name);
  const size_t name_bytes = wide.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_LINK_INFORMATION) + name_bytes);
  auto* info = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = native(*parent);
  info->FileNameLength = static_cast<ULONG>(name_bytes);
  std::copy(wide.begin(), wide.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = ::NtSetInformationFile(src_file.get(), &io, info,
                                                 static_cast<ULONG>(buffer.size()),
                                                 FileLinkInformation);
  if (status < 0) return nt_error(status);
  report_made(rel);
  return {};
}

Result<void> ConfinedRoot::set_dir_mode(std::span<const std::string> rel, unsigned) {
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<NativeHandle> root = root_handle(Parents::kMustExist);
  if (!root) return root.error();
  // The directory's own handle stays in the chain: the entries that follow a
  // directory's entry usually go into it.
  Result<NativeHandle> dir = targets_.open(*root, rel, Parents::kMustExist);
  if (!dir) return dir.error();
  return set_read_only(native(*dir), false);
}

Result<void> ConfinedRoot::remove(std::span<const std::string> rel) {
  // Every handle this root holds on the way goes first: Windows removes a
  // directory only once nobody has it open (unless it can delete the POSIX
  // way), and no later call may go on through a handle of one removed here.
  targets_.close_all();
  link_sources_.close_all();
  if (rel.empty()) {
    if (root_handle_ != kNoHandle) ::CloseHandle(native(std::exchange(root_handle_, kNoHandle)));
    if (!::RemoveDirectoryW(root_.c_str())) return os_error();
    return {};
  }
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<NativeHandle> parent = parent_handle(rel, Parents::kMustExist);
  if (!parent) return parent.error();
  Opened entry = open_below(native(*parent), rel.back(),
                            DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0);
  if (entry.status < 0) return nt_error(entry.status);
  Result<void> removed;
  {
    win32::Handle owned(entry.handle);
    removed = delete_entry(owned.get());
  }
  targets_.close_all();
  return removed;
}

}  // namespace tervold::platform
