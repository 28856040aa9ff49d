#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/gzip.h"
#include "archive/tar.h"
#include "base/utf8.h"
#include "config/layout.h"
#include "lib/install/extract.h"
#include "lib/install/extract_tar_gz_paths.h"
#include "platform/confined_root.h"
#include "platform/seekable_file.h"

namespace tervold {
namespace tar_paths {

std::optional<std::vector<std::string>> entry_destination(std::string_view path) {
  // A leading "/" is the first component; so is a leading ".", which
  // elsewhere says nothing.
  bool first_seen = !path.empty() && path.front() == '/';
  std::vector<std::string> rel;
  rel.reserve(static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1);
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view c = path.substr(start, slash - start);
    start = slash + 1;
    if (c.empty()) continue;
    if (!first_seen) {
      first_seen = true;
      continue;
    }
    if (c == ".") continue;
    if (c == "..") return std::nullopt;
    rel.emplace_back(c);
  }
  if (!first_seen) return std::nullopt;
  return rel;
}

std::optional<std::string> confined_symlink_target(std::span<const std::string> link,
                                                   std::string_view target) {
  if (link.empty() || target.empty() || target.front() == '/') return std::nullopt;
  const std::span<const std::string> link_dir = link.first(link.size() - 1);
  std::vector<std::string> resolved(link_dir.begin(), link_dir.end());
  for (size_t start = 0; start <= target.size();) {
    size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view c = target.substr(start, slash - start);
    start = slash + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (resolved.empty()) return std::nullopt;
      resolved.pop_back();
    } else {
      resolved.emplace_back(c);
    }
  }
  size_t common = 0;
  while (common < link_dir.size() && common < resolved.size() &&
         link_dir[common] == resolved[common]) {
    ++common;
  }
  std::string text;
  for (size_t i = common; i < link_dir.size(); ++i) text += text.empty() ? ".." : "/..";
  for (size_t i = common; i < resolved.size(); ++i) {
    if (!text.empty()) text += '/';
    text += resolved[i];
  }
  return text.empty() ? std::string(".") : text;
}

std::optional<std::vector<std::string>> hard_link_source(std::string_view link_name) {
  if (link_name.empty() || link_name.front() == '/') return std::nullopt;
  std::optional<std::vector<std::string>> rel = entry_destination(link_name);
  if (!rel || rel->empty()) return std::nullopt;
  return rel;
}

}  // namespace tar_paths

namespace {

constexpr size_t kGzipInputBuffer = 32 * 1024;
// Big writes: the runtime is dominated by a few large files.
constexpr size_t kCopyBufferSize = 256 * 1024;

std::string octal(unsigned mode) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return s;
}

// Where an entry goes: its components below the runtime directory. The full
// path is spelled out only for a failure's message, so that a deep archive
// does not pay for it on every entry.
struct Place {
  const std::filesystem::path& runtime_dir;
  const std::vector<std::string>& rel;

  std::string shown() const {
    std::filesystem::path p = runtime_dir;
    for (const std::string& c : rel) p /= utf8::to_path(c);
    return utf8::from_path(p);
  }
};

Error unpack_failed(const archive::TarEntry& e, const Place& dest) {
  return Error{"failed to unpack `" + e.path + "` into `" + dest.shown() + "`"};
}

Result<void> write_dir(const archive::TarEntry& e, platform::ConfinedRoot& root,
                       const Place& dest) {
  const unsigned mode = e.mode & 0777;
  if (Result<void> r = root.create_dir(dest.rel, mode, platform::Parents::kMustExist); !r) {
    return Error{r.error().message + " when creating dir " + dest.shown()};
  }
  // At once rather than after the last entry: the owner keeps every right on
  // it, so its content can still be written, and no mode waits in memory.
  if (!root.set_dir_mode(dest.rel, mode)) {
    return Error{"failed to set permissions to " + octal(mode | 0700) + " for `" + dest.shown() +
                 "`"};
  }
  return {};
}

Result<void> write_file(archive::TarReader& tar, const archive::TarEntry& e,
                        platform::ConfinedRoot& root, const Place& dest,
                        std::vector<std::uint8_t>& buf) {
  Result<platform::ConfinedFile> file =
      root.create_file(dest.rel, 0600, platform::Parents::kMustExist);
  if (!file) return unpack_failed(e, dest);
  for (;;) {
    Result<archive::TarChunk> chunk = tar.read_chunk(buf);
    if (!chunk) return unpack_failed(e, dest);
    if (chunk->size == 0) break;
    Result<void> w =
        chunk->hole ? file->skip(chunk->size) : file->write(std::span(buf.data(), chunk->size));
    if (!w) return unpack_failed(e, dest);
  }
  if (!file->end_here()) return unpack_failed(e, dest);
  if (!file->set_times(e.mtime == 0 ? 1 : e.mtime)) {
    return Error{"failed to set mtime for `" + dest.shown() + "`"};
  }
  const unsigned mode = e.mode & 0777;
  if (!file->set_mode(mode)) {
    return Error{"failed to set permissions to " + octal(mode) + " for `" + dest.shown() + "`"};
  }
  if (!file->close()) return unpack_failed(e, dest);
  return {};
}

Result<void> write_symlink(const archive::TarEntry& e, platform::ConfinedRoot& root,
                           const Place& dest) {
  if (e.link_name.empty()) return Error{"symlink destination for " + e.path + " is empty"};
  auto what = [&] { return " when symlinking " + e.link_name + " to " + dest.shown(); };
  std::optional<std::string> target = tar_paths::confined_symlink_target(dest.rel, e.link_name);
  if (!target) return Error{"link target is outside the runtime directory" + what()};
  if (Result<void> r = root.symlink(dest.rel, *target); !r) {
    return Error{r.error().message + what()};
  }
  return {};
}

Result<void> write_hard_link(const archive::TarEntry& e, platform::ConfinedRoot& root,
                             const Place& dest) {
  if (e.link_name.empty()) {
    return Error{"hard link listed for " + e.path + " but no link name found"};
  }
  auto what = [&] { return " when hard linking " + e.link_name + " to " + dest.shown(); };
  std::optional<std::vector<std::string>> source = tar_paths::hard_link_source(e.link_name);
  if (!source) return Error{"link target is outside the runtime directory" + what()};
  if (Result<void> r = root.hard_link(*source, dest.rel); !r) {
    return Error{r.error().message + what()};
  }
  return {};
}

}  // namespace

Result<void> extract_tar_gz(const std::filesystem::path& archive_path,
                            const std::filesystem::path& runtime_dir, const Progress& progress) {
  Result<platform::SeekableFile> opened = platform::SeekableFile::open(archive_path);
  if (!opened) return opened.error();
  const platform::SeekableFile& file = *opened;
  const std::uint64_t total = file.size();
  std::uint64_t processed = 0;
  archive::Reader progress_reader = [&](std::span<std::uint8_t> out) -> Result<size_t> {
    // Bytes read so far are also the position of the next read.
    Result<size_t> n = file.read_at(processed, out);
    if (!n) return n;
    processed += *n;
    // The end of the file is a read too, and is reported like any other.
    if (progress) progress(processed, total);
    return n;
  };
  archive::GzipDecoder gzip(progress_reader, kGzipInputBuffer);
  // The gzip decoder ends its stream only after checking the member's CRC and
  // length, so a tar stream that stops cleanly between entries without its
  // end-of-archive block is still known to be whole.
  archive::TarReader tar([&gzip](std::span<std::uint8_t> out) { return gzip.read(out); },
                         archive::TarOptions{.source_end_ends_archive = true});
  platform::ConfinedRoot root(runtime_dir);
  std::vector<std::uint8_t> buf(kCopyBufferSize);

  for (;;) {
    Result<const archive::TarEntry*> next = tar.next();
    if (!next) return next.error();
    if (*next == nullptr) break;
    const archive::TarEntry& e = **next;

    std::optional<std::vector<std::string>> rel = tar_paths::entry_destination(e.path);
    if (!rel || config::is_completion_marker_path(*rel)) continue;
    const Place dest{runtime_dir, *rel};

    const bool is_dir = e.type == archive::kTarDirectory ||
                        (!e.posix_ustar && !e.path.empty() && e.path.back() == '/');
    Result<void> written;
    if (is_dir) {
      written = write_dir(e, root, dest);
    } else if (e.type == archive::kTarHardLink) {
      written = write_hard_link(e, root, dest);
    } else if (e.type == archive::kTarSymlink) {
      written = write_symlink(e, root, dest);
    } else {
      written = write_file(tar, e, root, dest, buf);
    }
    if (!written) return written;
  }

  // The tar end marker comes before the gzip trailer; reading on to the end
  // of the member is what checks the CRC of everything unpacked.
  for (;;) {
    Result<size_t> n = gzip.read(buf);
    if (!n) return n.error();
    if (*n == 0) break;
  }

  return {};
}

}  // namespace tervold
