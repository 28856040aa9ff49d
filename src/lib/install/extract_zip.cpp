#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/ppmd.h"
#include "archive/zip_methods.h"
#include "archive/zip_path.h"
#include "archive/zip_reader.h"
#include "config/layout.h"
#include "lib/install/extract.h"
#include "lib/install/extract_memory_budget.h"
#include "lib/install/extract_pool.h"
#include "platform/confined_root.h"
#include "platform/os_error.h"
#include "platform/seekable_file.h"

namespace tervold {
namespace {

// Reads stay streamed through this one buffer; a larger one than the 8 KiB a
// copy needs cuts the number of write calls for the big files of a runtime.
constexpr size_t kCopyBufferSize = 256 * 1024;

constexpr std::uint64_t kMaxWorkers = 4;
// Entries checked and waiting for a worker or being decoded: enough to keep
// every worker busy, few enough that their decoders' buffers and open files
// stay a small, fixed amount.
constexpr size_t kMaxUnfinishedEntries = 2 * kMaxWorkers + 1;
// Entries this large may start before their turn (entries_to_start_early).
constexpr std::uint64_t kEarlyMinSize = std::uint64_t{4} << 20;

// A full JDK unpacks to about 300 MB. An archive that declares more than this
// is no runtime, and refusing it up front keeps a few kilobytes of ZIP from
// filling the disk.
constexpr std::uint64_t kMaxUnpackedSize = std::uint64_t{1} << 30;
constexpr const char* kMaxUnpackedText = "1 GiB";

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;

// The entry's path below the runtime directory: its normal components without
// the archive's top-level folder, unless the folder is all there is.
std::vector<std::string> destination_components(std::string_view raw_name) {
  std::vector<std::string> parts = archive::zip_normal_components(raw_name);
  if (parts.size() >= 2) parts.erase(parts.begin());
  return parts;
}

// Execute bits of a regular file made on Unix; nothing else is taken from the
// archive's attributes.
unsigned exec_bits(const archive::ZipEntry& entry) {
  std::uint32_t mode = entry.unix_mode();
  std::uint32_t type = mode & kTypeMask;
  if (type != 0 && type != kRegularFile) return 0;
  return mode & 0111;
}

// Copies an entry's data into its file through the worker's buffer, giving up
// early once an earlier entry has failed.
Result<void> copy_entry(archive::Reader& data, platform::ConfinedFile& out,
                        const ExtractPool::Context& context) {
  const std::span<std::uint8_t> buf = context.scratch();
  for (;;) {
    if (context.stop_requested()) return Error{"stopped"};
    Result<size_t> n = data(buf);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (Result<void> w = out.write(buf.first(*n)); !w) return w;
  }
}

// Workers: one per core, at most a few; the disk and the one archive file are
// shared, so more would only contend.
unsigned worker_count(std::uint64_t entries) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::uint64_t>({cores, kMaxWorkers, entries}));
}

// What the decoders of the entries in flight may hold together: the model,
// dictionary or window each stream declares (up to hundreds of MiB). Entries
// that fit decode side by side; one that declares more than this decodes
// alone, so the peak is never above that of a serial run of the same archive
// by more than this.
constexpr std::uint64_t kDecoderMemoryBudget = std::uint64_t{64} << 20;

// How much of the budget an entry's decoder claims. A PPMd model's size is
// in the stream's first two bytes; the other decoders that take what the
// stream asks for claim the whole budget (one at a time, beside nothing
// else that claims); the rest need only their small fixed buffers. Runs on
// the caller's thread, after open_entry has checked the entry.
std::uint64_t decoder_claim(const archive::ZipArchive& zip, const archive::ZipEntry& entry) {
  switch (entry.method) {
    case archive::kMethodPpmd: {
      // An empty entry never starts its model; a stream too short for its
      // parameter word fails before it allocates.
      if (entry.uncompressed_size == 0) return 0;
      std::uint8_t head[2];
      Result<size_t> n = zip.read_compressed_head(entry, head);
      if (!n) return kDecoderMemoryBudget;  // unknown: as much as may be
      return archive::ppmd_model_size(std::span(head, *n)).value_or(0);
    }
    case archive::kMethodLzma:
    case archive::kMethodXz:
    case archive::kMethodZstd:
      return kDecoderMemoryBudget;
    default:
      return 0;
  }
}

// Whether two components could name the same directory entry on some file
// system: equal but for ASCII case (Windows, macOS), or holding what a file
// system may fold or shorten in ways not worked out here (bytes beyond ASCII,
// the "~" of a short name).
bool may_be_same_name(std::string_view a, std::string_view b) {
  auto unsure = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0 || c == '~'; });
  };
  if (unsure(a) || unsure(b)) return true;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether making file entry `early` before entry `other` (of path rel, a
// directory entry or not) could end differently from making it after: when
// they may name the same place, or one lies inside the other, unless other is
// a directory on the way to early, which both would make alike.
bool order_matters(std::span<const std::string> early, std::span<const std::string> rel,
                   bool rel_is_dir) {
  if (rel.empty()) return false;  // the runtime directory, or a failure that touches nothing
  const size_t common = std::min(early.size(), rel.size());
  for (size_t k = 0; k < common; ++k) {
    if (!may_be_same_name(early[k], rel[k])) return false;
  }
  if (rel.size() < early.size()) return !rel_is_dir;
  return true;
}

struct EarlyEntry {
  std::uint64_t index = 0;
  archive::ZipEntry entry;
  std::vector<std::string> rel;
};

// The largest file entries, to start before the others: an archive's few big
// files (a runtime's module image) often come last, and one alone at the end
// would leave every other core idle. Started first, they take as long as
// before while the rest is unpacked beside them. Only entries whose name no
// entry before them could touch are taken, so that the order in which the
// names are made still never shows (entries after them are made after them
// either way). Two walks of the central directory; none at all when there is
// no second worker.
std::vector<EarlyEntry> entries_to_start_early(archive::ZipArchive& zip, unsigned workers) {
  std::vector<EarlyEntry> early;
  if (workers < 2) return early;
  const std::uint64_t n = zip.entry_count();
  for (std::uint64_t i = 0; i < n; ++i) {
    Result<archive::ZipEntry> e = zip.entry(i);
    // A record that fails to read fails again in its turn.
    if (!e) return {};
    if (e->uncompressed_size < kEarlyMinSize || e->raw_name.ends_with('/')) continue;
    auto smaller = [](const EarlyEntry& a, const EarlyEntry& b) {
      return a.entry.uncompressed_size > b.entry.uncompressed_size;
    };
    EarlyEntry candidate{i, std::move(*e), {}};
    early.insert(std::upper_bound(early.begin(), early.end(), candidate, smaller),
                 std::move(candidate));
    if (early.size() > workers) early.pop_back();
  }
  std::erase_if(early, [](EarlyEntry& c) {
    c.rel = destination_components(c.entry.raw_name);
    return c.rel.empty() || config::is_completion_marker_path(c.rel);
  });
  for (std::uint64_t i = 0; i < n && !early.empty(); ++i) {
    Result<archive::ZipEntry> e = zip.entry(i);
    if (!e) return {};
    const std::vector<std::string> rel = destination_components(e->raw_name);
    if (config::is_completion_marker_path(rel)) continue;
    const bool is_dir = e->raw_name.ends_with('/');
    std::erase_if(early, [&](const EarlyEntry& c) {
      return i < c.index && order_matters(c.rel, rel, is_dir);
    });
  }
  return early;
}

// The serial part of an entry, on the caller's thread: the checks of opening
// it, its path, and its directory or new file, in the order a serial run
// meets their failures. Returns the rest of its work (the data copied into
// the file), or an empty job when nothing is left to do.
Result<ExtractPool::Job> prepare_entry(const archive::ZipArchive& zip,
                                       const archive::ZipEntry& entry, platform::ConfinedRoot& root,
                                       platform::Parents parents, MemoryBudget& decoder_memory) {
  Result<archive::Reader> data = zip.open_entry(entry);
  if (!data) return data.error();

  std::vector<std::string> rel = destination_components(entry.raw_name);
  // Skipped, but still one of the n entries that progress counts.
  if (config::is_completion_marker_path(rel)) return ExtractPool::Job{};
  if (entry.raw_name.ends_with('/')) {
    if (Result<void> r = root.create_dir(rel, 0777, parents); !r) return r.error();
    return ExtractPool::Job{};
  }
  // A file entry whose name leaves no component would be the runtime
  // directory itself.
  if (rel.empty()) return platform::os_error(std::errc::is_a_directory);
  Result<platform::ConfinedFile> out = root.create_file(rel, 0666 | exec_bits(entry), parents);
  if (!out) return out.error();

  // std::function must be copyable; the file is not.
  struct Work {
    archive::Reader data;
    platform::ConfinedFile out;
  };
  auto work = std::make_shared<Work>(Work{std::move(*data), std::move(*out)});
  const std::uint64_t claim = decoder_claim(zip, entry);
  return ExtractPool::Job(
      [work, claim, &decoder_memory](const ExtractPool::Context& context) -> Result<void> {
        MemoryBudget::Claim held = decoder_memory.claim(claim);
        Result<void> copied = copy_entry(work->data, work->out, context);
        // The decoder's memory goes before its claim does, whatever the end.
        work->data = nullptr;
        held.release();
        if (!copied) return copied;
        return work->out.close();
      });
}

// What one entry made on disk (a directory, the runtime directory itself as
// an empty path, or a file), in the order made.
struct Made {
  std::uint64_t entry = 0;
  std::vector<std::string> rel;
};

// Whether the directory dir lies on the way of path (or is it), as far as
// any file system could tell.
bool on_the_way(std::span<const std::string> dir, std::span<const std::string> path) {
  if (dir.size() > path.size()) return false;
  for (size_t k = 0; k < dir.size(); ++k) {
    if (!may_be_same_name(dir[k], path[k])) return false;
  }
  return true;
}

// Marks in_use[k] when candidates[k] is a directory that an entry up to and
// including `failed` uses, as a serial run would have made it: a directory
// entry's own path or a file entry's parents. The failed entry counts only
// when it got as far as the disk (its checks on opening passed). One walk of
// the central directory, keeping nothing per entry.
void mark_used_up_to(archive::ZipArchive& zip, std::uint64_t failed,
                     const std::vector<std::span<const std::string>>& candidates,
                     std::vector<bool>& in_use) {
  for (std::uint64_t i = 0; i <= failed && i < zip.entry_count(); ++i) {
    Result<archive::ZipEntry> e = zip.entry(i);
    if (!e) break;
    if (i == failed && !zip.open_entry(*e)) break;
    std::vector<std::string> rel = destination_components(e->raw_name);
    if (config::is_completion_marker_path(rel)) continue;
    const bool is_dir = e->raw_name.ends_with('/');
    if (!is_dir && rel.empty()) continue;  // refused before it touched the disk
    if (!is_dir) rel.pop_back();
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (!in_use[k] && on_the_way(candidates[k], rel)) in_use[k] = true;
    }
  }
}

// After entry `failed` has failed: takes back what the entries after it made
// (files made ahead of their turn, the large entries started early, and the
// directories made for them), newest first, so that the runtime directory is
// left as a serial run leaves it, which stops at the failing entry. A
// directory that a large entry started early made may lie on the way of the
// failing entry or an earlier one, which would have made it in a serial run:
// that one stays (with their files inside it would not go anyway, but an
// empty one would). Failures here are not reported: the extraction has
// failed already and the marker stays away.
void take_back_later_entries(platform::ConfinedRoot& root, archive::ZipArchive& zip,
                             const std::vector<Made>& made, std::uint64_t failed) {
  std::vector<std::span<const std::string>> later;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (it->entry > failed) later.emplace_back(it->rel);
  }
  if (later.empty()) return;
  std::vector<bool> in_use(later.size(), false);
  mark_used_up_to(zip, failed, later, in_use);
  for (size_t k = 0; k < later.size(); ++k) {
    if (!in_use[k]) (void)root.remove(later[k]);
  }
}

}  // namespace

Result<void> extract_zip(const std::filesystem::path& archive_path,
                         const std::filesystem::path& runtime_dir, const Progress& progress) {
  Result<platform::SeekableFile> file = platform::SeekableFile::open(archive_path);
  if (!file) return file.error();
  const platform::SeekableFile& f = *file;
  Result<archive::ZipArchive> zip = archive::ZipArchive::open(
      [&f](std::uint64_t offset, std::span<std::uint8_t> out) { return f.read_at(offset, out); },
      f.size());
  if (!zip) return zip.error();
  if (zip->total_uncompressed_size() > kMaxUnpackedSize) {
    return Error{std::string("invalid Zip archive: entries would unpack to more than ") +
                 kMaxUnpackedText};
  }

  const std::uint64_t n = zip->entry_count();
  // This thread reads the directory, checks each entry and makes its file or
  // directory in archive order, exactly as a serial run would, so that what
  // the names do to one another (a repeated name, a file where a later entry
  // wants a directory) comes out the same; the workers only decode and write
  // into files already made. Nothing is made before the first entry, so an
  // empty archive creates nothing at all. ZIP entries need not list their
  // directories.
  platform::ConfinedRoot root(runtime_dir);
  constexpr auto kParents = platform::Parents::kCreate;
  // What the entries not yet known to have succeeded made on disk, to be
  // taken back for those after a failing one.
  std::vector<Made> made;
  std::uint64_t making = 0;  // the entry being prepared
  root.observe_made([&made, &making](std::span<const std::string> rel) {
    made.push_back(Made{making, std::vector<std::string>(rel.begin(), rel.end())});
  });
  MemoryBudget decoder_memory(kDecoderMemoryBudget);
  const unsigned workers = worker_count(n);
  ExtractPool pool(workers, kMaxUnfinishedEntries, kCopyBufferSize,
                   [&progress, &made, n](std::uint64_t index) {
                     // Entries reported have succeeded, as have all before them.
                     std::erase_if(made, [index](const Made& m) { return m.entry <= index; });
                     if (progress) progress(index + 1, n);
                   });
  // A name met again replaces the file an earlier entry made, which may
  // still be open in a worker; not every file system lets an open file's name
  // go (Windows without POSIX deletion). And should an entry before it fail,
  // the earlier file must still be there, as a serial run would leave it. So
  // the later entry waits until every entry before it has succeeded. Names
  // are compared without case, as Windows does.
  std::unordered_set<std::string> file_names;
  auto submit = [&](std::uint64_t i, const archive::ZipEntry& entry) {
    if (!entry.raw_name.ends_with('/')) {
      std::string key;
      for (const std::string& c : destination_components(entry.raw_name)) {
        key += '/';
        for (char ch : c) key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      if (!file_names.insert(std::move(key)).second) {
        pool.wait_until_all_done_before(i);
        if (std::optional<std::uint64_t> failed = pool.first_failure(); failed && *failed < i) {
          return;
        }
      }
    }
    making = i;
    Result<ExtractPool::Job> job = prepare_entry(*zip, entry, root, kParents, decoder_memory);
    if (!job) {
      pool.fail(i, job.error());
      return;
    }
    pool.submit(i, std::move(*job));
  };

  std::vector<EarlyEntry> early = entries_to_start_early(*zip, workers);
  for (const EarlyEntry& e : early) submit(e.index, e.entry);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (std::optional<std::uint64_t> failed = pool.first_failure(); failed && *failed <= i) break;
    if (std::any_of(early.begin(), early.end(),
                    [i](const EarlyEntry& e) { return e.index == i; })) {
      continue;
    }
    Result<archive::ZipEntry> entry = zip->entry(i);
    if (!entry) {
      pool.fail(i, entry.error());
      break;
    }
    submit(i, *entry);
  }
  Result<void> result = pool.finish();
  if (!result) {
    if (std::optional<std::uint64_t> failed = pool.first_failure()) {
      take_back_later_entries(root, *zip, made, *failed);
    }
  }
  return result;
}

}  // namespace tervold