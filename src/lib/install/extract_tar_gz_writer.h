#pragma once

// The writing half of tar.gz extraction, on a thread of its own, so that the
// files of one part of the archive are written while the next part is
// decoded (the gzip stream itself can only be decoded in order, on one
// thread). The reading thread hands over what to write, in archive order:
// directories, links, and each file as its start, its data in pieces and its
// end. The writer does them in that order through the one confined root,
// exactly as a serial run would, and stops at the first failure.
//
// Memory stays flat: what is handed over and not yet written (data pieces and
// the entries' names) is held to a fixed budget; the handing thread waits
// while it is spent. Data pieces come from a few buffers that go round.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "archive/tar.h"
#include "base/result.h"
#include "platform/confined_root.h"

namespace tervold {

// An entry to write and where: its components below the runtime directory.
struct TarTarget {
  archive::TarEntry entry;
  std::vector<std::string> rel;
};

class TarGzWriter {
 public:
  // Writes below runtime_dir. Without a thread of its own (when none can be
  // made) each piece is written at once, inside the call that hands it over.
  TarGzWriter(const std::filesystem::path& runtime_dir, std::size_t piece_size);
  // Without finish(): what is not yet written is dropped, the thread joined.
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // Each returns false once the writer has failed: the caller stops reading
  // and calls finish() for the failure.
  bool dir(std::shared_ptr<const TarTarget> target);
  bool symlink(std::shared_ptr<const TarTarget> target);
  bool hard_link(std::shared_ptr<const TarTarget> target);
  bool file_start(std::shared_ptr<const TarTarget> target);
  // A buffer of piece_size bytes to read the next piece of data into; waits
  // while the budget is spent.
  std::vector<std::uint8_t> take_buffer();
  // The first size bytes of buffer (from take_buffer) belong to the current
  // file.
  bool file_data(std::vector<std::uint8_t> buffer, std::size_t size);
  // A buffer from take_buffer() that carried no data.
  void return_buffer(std::vector<std::uint8_t> buffer);
  // size zero bytes not stored (a sparse file's hole); buffer goes back.
  bool file_hole(std::vector<std::uint8_t> buffer, std::uint64_t size);
  bool file_end();
  // The current file's data could not be read: fails as that file.
  void file_unreadable();
  // The reading side failed here, after everything handed over before.
  void fail(Error error);

  // Writes what is left, joins the thread and returns the first failure in
  // archive order, or success. Call once, last.
  Result<void> finish();

 private:
  enum class Kind {
    kDir,
    kSymlink,
    kHardLink,
    kFileStart,
    kData,
    kHole,
    kFileEnd,
    kUnreadable,
    kFail
  };
  struct Op {
    Kind kind = Kind::kFail;
    std::shared_ptr<const TarTarget> target{};
    std::vector<std::uint8_t> buffer{};
    std::uint64_t size = 0;
    Error error{};
    std::size_t cost = 0;  // against the budget
  };

  bool hand_over(Op op);
  void work();
  // The writing itself; on the writer's thread (or the caller's, without one).
  Result<void> write(Op& op);
  void give_back(std::vector<std::uint8_t> buffer);

  const std::filesystem::path& runtime_dir_;
  const std::size_t piece_size_;
  platform::ConfinedRoot root_;
  std::optional<platform::ConfinedFile> file_;  // the file being written
  std::shared_ptr<const TarTarget> file_target_;

  std::mutex mu_;
  std::condition_variable work_cv_;   // an op was queued, or closing
  std::condition_variable space_cv_;  // budget or a buffer came back, or failed
  std::deque<Op> queue_;
  std::size_t spent_ = 0;  // budget taken by queued ops and buffers handed out
  std::vector<std::vector<std::uint8_t>> spare_buffers_;
  bool closing_ = false;
  bool failed_ = false;  // failure_ holds why
  Error failure_;
  std::thread thread_;
};

}  // namespace tervold
