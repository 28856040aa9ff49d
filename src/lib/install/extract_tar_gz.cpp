#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/gzip.h"
#include "archive/tar.h"
#include "config/layout.h"
#include "lib/install/extract.h"
#include "lib/install/extract_tar_gz_paths.h"
#include "lib/install/extract_tar_gz_writer.h"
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

// Hands one file's data over, piece by piece. False when the writer has
// failed or the data could not be read (the writer then fails as that file).
bool hand_over_data(archive::TarReader& tar, TarGzWriter& writer) {
  for (;;) {
    std::vector<std::uint8_t> buf = writer.take_buffer();
    Result<archive::TarChunk> chunk = tar.read_chunk(buf);
    if (!chunk) {
      writer.return_buffer(std::move(buf));
      writer.file_unreadable();
      return false;
    }
    if (chunk->size == 0) {
      writer.return_buffer(std::move(buf));
      return true;
    }
    const bool handed = chunk->hole
                            ? writer.file_hole(std::move(buf), chunk->size)
                            : writer.file_data(std::move(buf), static_cast<size_t>(chunk->size));
    if (!handed) return false;
  }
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
  // The gzip decoder ends its stream only at the end of the file, after
  // checking the last member's CRC and length (the end of an earlier member
  // is no end), so a tar stream that stops cleanly between entries without
  // its end-of-archive block is still known to be whole.
  archive::TarReader tar([&gzip](std::span<std::uint8_t> out) { return gzip.read(out); },
                         archive::TarOptions{.source_end_ends_archive = true});
  // This thread reads and decodes; the writer writes what it is handed, in
  // the same order, while the next part decodes.
  TarGzWriter writer(runtime_dir, kCopyBufferSize);
  for (;;) {
    Result<const archive::TarEntry*> next = tar.next();
    if (!next) {
      writer.fail(next.error());
      return writer.finish();
    }
    if (*next == nullptr) break;
    const archive::TarEntry& e = **next;

    std::optional<std::vector<std::string>> rel = tar_paths::entry_destination(e.path);
    if (!rel || config::is_completion_marker_path(*rel)) continue;
    auto target = std::make_shared<const TarTarget>(TarTarget{e, std::move(*rel)});

    const bool is_dir = e.type == archive::kTarDirectory ||
                        (!e.posix_ustar && !e.path.empty() && e.path.back() == '/');
    bool handed = false;
    if (is_dir) {
      handed = writer.dir(std::move(target));
    } else if (e.type == archive::kTarHardLink) {
      handed = writer.hard_link(std::move(target));
    } else if (e.type == archive::kTarSymlink) {
      handed = writer.symlink(std::move(target));
    } else {
      handed =
          writer.file_start(std::move(target)) && hand_over_data(tar, writer) && writer.file_end();
    }
    if (!handed) return writer.finish();
  }

  // The tar end marker comes before the gzip trailer; reading on to the end
  // of the last member is what checks the CRC of everything unpacked, and
  // finds bytes after it that are no member.
  std::vector<std::uint8_t> buf(kGzipInputBuffer);
  for (;;) {
    Result<size_t> n = gzip.read(buf);
    if (!n) {
      writer.fail(n.error());
      break;
    }
    if (*n == 0) break;
  }
  return writer.finish();
}

}  // namespace tervold
