#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/confined_root.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/posix_io.h"

namespace tervold::platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool plain_name(const std::string& c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos &&
         c.find('\0') == std::string::npos;
}

bool all_plain(std::span<const std::string> rel) {
  return std::all_of(rel.begin(), rel.end(), plain_name);
}

// Clears the way for a new non-directory at name: a file or link there goes
// (the link itself, not what it points to); a directory stays and fails.
Result<void> remove_non_dir(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return os_error();
  return {};
}

// Opens (making it first when asked) one directory below parent, never
// through a link; made tells whether this call made it.
int open_dir(int parent, const std::string& name, Parents parents, bool& made) {
  for (;;) {
    const int fd = ::openat(parent, name.c_str(), kDirFlags);
    if (fd >= 0 || errno != ENOENT || parents != Parents::kCreate) return fd;
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return -1;
    }
  }
}

}  // namespace

ConfinedFile::ConfinedFile(ConfinedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), pos_(other.pos_), end_(other.end_) {}

ConfinedFile& ConfinedFile::operator=(ConfinedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    pos_ = other.pos_;
    end_ = other.end_;
  }
  return *this;
}

ConfinedFile::~ConfinedFile() {
  if (handle_ != kNoHandle) ::close(handle_);
}

Result<void> ConfinedFile::write(std::span<const std::uint8_t> data) {
  if (auto written = write_all(handle_, data.data(), data.size()); !written) return written;
  pos_ += data.size();
  end_ = std::max(end_, pos_);
  return {};
}

Result<void> ConfinedFile::skip(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (n > kMax - pos_) return os_error(std::errc::file_too_large);
  if (::lseek(handle_, static_cast<off_t>(n), SEEK_CUR) < 0) return os_error();
  pos_ += n;
  return {};
}

Result<void> ConfinedFile::end_here() {
  if (pos_ > end_) {
    if (::ftruncate(handle_, static_cast<off_t>(pos_)) != 0) return os_error();
    end_ = pos_;
  }
  return {};
}

Result<void> ConfinedFile::set_times(std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::futimens(handle_, times) != 0) return os_error();
  return {};
}

Result<void> ConfinedFile::set_mode(unsigned mode) {
  if (::fchmod(handle_, static_cast<mode_t>(mode)) != 0) return os_error();
  return {};
}

Result<void> ConfinedFile::close() {
  if (::close(std::exchange(handle_, kNoHandle)) != 0 && errno != EINTR) return os_error();
  return {};
}

Result<NativeHandle> ConfinedRoot::DirChain::open_level(NativeHandle parent,
                                                        const std::string& name, Parents parents,
                                                        bool& made) {
  const int fd = open_dir(parent, name, parents, made);
  if (fd < 0) return os_error();
  return fd;
}

void ConfinedRoot::DirChain::close_level(NativeHandle handle) { ::close(handle); }

ConfinedRoot::ConfinedRoot(std::filesystem::path root) : root_(std::move(root)) {}

ConfinedRoot::~ConfinedRoot() {
  if (root_handle_ != kNoHandle) ::close(root_handle_);
}

Result<int> ConfinedRoot::root_handle(Parents parents) {
  if (root_handle_ != kNoHandle) return root_handle_;
  // The root's own path is the caller's choice, so links in it are followed.
  root_handle_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_handle_ < 0 && errno == ENOENT && parents == Parents::kCreate) {
    if (auto made = create_dirs(root_); !made) return made.error();
    report_made({});
    root_handle_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (root_handle_ < 0) {
    root_handle_ = kNoHandle;
    return os_error();
  }
  return root_handle_;
}

Result<int> ConfinedRoot::parent_handle(std::span<const std::string> rel, Parents parents) {
  Result<int> root = root_handle(parents);
  if (!root) return root.error();
  return targets_.open(*root, rel.first(rel.size() - 1), parents, made_);
}

Result<void> ConfinedRoot::create_dir(std::span<const std::string> rel, unsigned mode,
                                      Parents parents) {
  const auto initial = static_cast<mode_t>((mode & 0777) | 0700);
  if (rel.empty()) {
    const bool existed = entry_exists(root_);
    if (auto made = create_dirs(root_); !made) return made;
    if (!existed) report_made({});
    Result<int> fd = root_handle(Parents::kMustExist);
    if (!fd) return fd.error();
    struct stat st;
    if (::fstat(*fd, &st) != 0) return os_error();
    if ((st.st_mode & 0700) != 0700 && ::fchmod(*fd, (st.st_mode & 07777) | 0700) != 0) {
      return os_error();
    }
    return {};
  }
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<int> parent = parent_handle(rel, parents);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (::mkdirat(*parent, name.c_str(), initial) == 0) {
    report_made(rel);
    return {};
  }
  if (errno != EEXIST) return os_error();
  struct stat st;
  if (::fstatat(*parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error();
  if (!S_ISDIR(st.st_mode)) return os_error(std::errc::file_exists);
  if ((st.st_mode & 0700) != 0700) {
    // Left read-only by an earlier run: open it up again for its content.
    Fd dir(::openat(*parent, name.c_str(), kDirFlags));
    if (dir.get() < 0) return os_error();
    if (::fchmod(dir.get(), (st.st_mode & 07777) | 0700) != 0) return os_error();
  }
  return {};
}

Result<ConfinedFile> ConfinedRoot::create_file(std::span<const std::string> rel, unsigned mode,
                                               Parents parents) {
  if (rel.empty()) return os_error(std::errc::is_a_directory);
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<int> parent = parent_handle(rel, parents);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (Result<void> r = remove_non_dir(*parent, name); !r) return r.error();
  // O_EXCL: should something appear between the unlink and here, fail rather
  // than write into it.
  int fd = ::openat(*parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode & 07777));
  if (fd < 0) return os_error();
  report_made(rel);
  return ConfinedFile(fd);
}

Result<void> ConfinedRoot::symlink(std::span<const std::string> rel, const std::string& target) {
  if (rel.empty()) return os_error(std::errc::file_exists);
  if (!all_plain(rel) || target.find('\0') != std::string::npos) {
    return os_error(std::errc::invalid_argument);
  }
  Result<int> parent = parent_handle(rel, Parents::kMustExist);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (Result<void> r = remove_non_dir(*parent, name); !r) return r;
  if (::symlinkat(target.c_str(), *parent, name.c_str()) != 0) return os_error();
  report_made(rel);
  return {};
}

Result<void> ConfinedRoot::hard_link(std::span<const std::string> source,
                                     std::span<const std::string> rel) {
  if (rel.empty() || source.empty()) return os_error(std::errc::operation_not_permitted);
  if (!all_plain(rel) || !all_plain(source)) return os_error(std::errc::invalid_argument);
  if (std::equal(source.begin(), source.end(), rel.begin(), rel.end())) return {};

  Result<int> root = root_handle(Parents::kMustExist);
  if (!root) return root.error();
  Result<int> src_parent =
      link_sources_.open(*root, source.first(source.size() - 1), Parents::kMustExist);
  if (!src_parent) return src_parent.error();
  const std::string& src_name = source.back();
  struct stat st;
  if (::fstatat(*src_parent, src_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_error();
  }
  if (S_ISLNK(st.st_mode)) return Error{"the link's source is a symbolic link"};
  if (S_ISDIR(st.st_mode)) return os_error(std::errc::operation_not_permitted);

  Result<int> parent = parent_handle(rel, Parents::kMustExist);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  if (Result<void> r = remove_non_dir(*parent, name); !r) return r;
  // Flags 0: a link to the entry itself, never to what it might point at.
  if (::linkat(*src_parent, src_name.c_str(), *parent, name.c_str(), 0) != 0) {
    return os_error();
  }
  report_made(rel);
  return {};
}

Result<void> ConfinedRoot::set_dir_mode(std::span<const std::string> rel, unsigned mode) {
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<int> root = root_handle(Parents::kMustExist);
  if (!root) return root.error();
  // The directory's own handle stays in the chain: the entries that follow a
  // directory's entry usually go into it.
  Result<int> fd = targets_.open(*root, rel, Parents::kMustExist);
  if (!fd) return fd.error();
  if (::fchmod(*fd, static_cast<mode_t>((mode & 07777) | 0700)) != 0) return os_error();
  return {};
}

Result<void> ConfinedRoot::remove(std::span<const std::string> rel) {
  // The walks start afresh: no later call may go on through a handle of a
  // directory removed here.
  targets_.close_all();
  link_sources_.close_all();
  if (rel.empty()) {
    if (root_handle_ != kNoHandle) ::close(std::exchange(root_handle_, kNoHandle));
    if (::rmdir(root_.c_str()) != 0) return os_error();
    return {};
  }
  if (!all_plain(rel)) return os_error(std::errc::invalid_argument);
  Result<int> parent = parent_handle(rel, Parents::kMustExist);
  if (!parent) return parent.error();
  const std::string& name = rel.back();
  struct stat st;
  if (::fstatat(*parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error();
  if (::unlinkat(*parent, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return os_error();
  }
  targets_.close_all();
  return {};
}

}  // namespace tervold::platform
