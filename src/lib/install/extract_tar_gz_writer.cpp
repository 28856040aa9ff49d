#include "base/utf8.h"
#include "lib/install/extract_tar_gz_writer.h"

#include <system_error>
#include <utility>

#include "lib/install/extract_tar_gz_paths.h"

namespace tervold {
namespace {

// What is handed over and not yet written: a few data pieces' worth, the
// pieces a buffer each.
constexpr std::size_t kBudgetPieces = 4;
// What an op costs beyond its names, so that a run of empty entries is held
// to the budget too.
constexpr std::size_t kOpOverhead = 256;

std::string octal(unsigned mode) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  return s;
}

// Where an entry goes. The full path is spelled out only for a failure's
// message, so that a deep archive does not pay for it on every entry.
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

std::size_t names_cost(const TarTarget& t) {
  std::size_t n = kOpOverhead + t.entry.path.size() + t.entry.link_name.size();
  for (const std::string& c : t.rel) n += c.size();
  return n;
}

}  // namespace

TarGzWriter::TarGzWriter(const std::filesystem::path& runtime_dir, std::size_t piece_size)
    : runtime_dir_(runtime_dir), piece_size_(piece_size), root_(runtime_dir) {
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No second thread: every piece is written as it is handed over.
  }
}

TarGzWriter::~TarGzWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    failed_ = true;
    closing_ = true;
    queue_.clear();
  }
  work_cv_.notify_all();
  thread_.join();
}

bool TarGzWriter::dir(std::shared_ptr<const TarTarget> target) {
  const std::size_t cost = names_cost(*target);
  return hand_over(Op{.kind = Kind::kDir, .target = std::move(target), .cost = cost});
}

bool TarGzWriter::symlink(std::shared_ptr<const TarTarget> target) {
  const std::size_t cost = names_cost(*target);
  return hand_over(Op{.kind = Kind::kSymlink, .target = std::move(target), .cost = cost});
}

bool TarGzWriter::hard_link(std::shared_ptr<const TarTarget> target) {
  const std::size_t cost = names_cost(*target);
  return hand_over(Op{.kind = Kind::kHardLink, .target = std::move(target), .cost = cost});
}

bool TarGzWriter::file_start(std::shared_ptr<const TarTarget> target) {
  const std::size_t cost = names_cost(*target);
  return hand_over(Op{.kind = Kind::kFileStart, .target = std::move(target), .cost = cost});
}

std::vector<std::uint8_t> TarGzWriter::take_buffer() {
  std::unique_lock lock(mu_);
  space_cv_.wait(lock, [this] {
    return failed_ || queue_.empty() || spent_ + piece_size_ <= kBudgetPieces * piece_size_;
  });
  spent_ += piece_size_;
  std::vector<std::uint8_t> buffer;
  if (!spare_buffers_.empty()) {
    buffer = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  lock.unlock();
  buffer.resize(piece_size_);
  return buffer;
}

void TarGzWriter::give_back(std::vector<std::uint8_t> buffer) {
  // mu_ held. The buffer's share of the budget goes with it.
  spent_ -= std::min(spent_, piece_size_);
  if (spare_buffers_.size() < kBudgetPieces) spare_buffers_.push_back(std::move(buffer));
}

bool TarGzWriter::file_data(std::vector<std::uint8_t> buffer, std::size_t size) {
  // The buffer's share was taken by take_buffer().
  return hand_over(Op{.kind = Kind::kData, .buffer = std::move(buffer), .size = size});
}

void TarGzWriter::return_buffer(std::vector<std::uint8_t> buffer) {
  {
    std::lock_guard lock(mu_);
    give_back(std::move(buffer));
  }
  space_cv_.notify_all();
}

bool TarGzWriter::file_hole(std::vector<std::uint8_t> buffer, std::uint64_t size) {
  return_buffer(std::move(buffer));
  return hand_over(Op{.kind = Kind::kHole, .size = size, .cost = kOpOverhead});
}

bool TarGzWriter::file_end() { return hand_over(Op{.kind = Kind::kFileEnd, .cost = kOpOverhead}); }

void TarGzWriter::file_unreadable() {
  (void)hand_over(Op{.kind = Kind::kUnreadable, .cost = kOpOverhead});
}

void TarGzWriter::fail(Error error) {
  (void)hand_over(Op{.kind = Kind::kFail, .error = std::move(error), .cost = kOpOverhead});
}

bool TarGzWriter::hand_over(Op op) {
  const bool has_buffer = !op.buffer.empty();
  if (!thread_.joinable()) {
    if (failed_) return false;
    Result<void> r = write(op);
    if (has_buffer) give_back(std::move(op.buffer));
    if (!r) {
      failed_ = true;
      failure_ = r.error();
    }
    return !failed_;
  }
  std::unique_lock lock(mu_);
  if (op.cost > 0) {
    // An op larger than the whole budget (a very long name) still goes once
    // everything before it is written.
    space_cv_.wait(lock, [&] {
      return failed_ || queue_.empty() || spent_ + op.cost <= kBudgetPieces * piece_size_;
    });
    spent_ += op.cost;
  }
  if (failed_) {
    if (has_buffer) give_back(std::move(op.buffer));
    return false;
  }
  queue_.push_back(std::move(op));
  lock.unlock();
  work_cv_.notify_one();
  return true;
}

void TarGzWriter::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Op op = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Result<void> r = write(op);
    lock.lock();
    spent_ -= std::min(spent_, op.cost);
    if (!op.buffer.empty()) give_back(std::move(op.buffer));
    if (!r && !failed_) {
      failed_ = true;
      failure_ = r.error();
      queue_.clear();
    }
    space_cv_.notify_all();
  }
}

Result<void> TarGzWriter::write(Op& op) {
  switch (op.kind) {
    case Kind::kDir:
      return write_dir(op.target->entry, root_, Place{runtime_dir_, op.target->rel});
    case Kind::kSymlink:
      return write_symlink(op.target->entry, root_, Place{runtime_dir_, op.target->rel});
    case Kind::kHardLink:
      return write_hard_link(op.target->entry, root_, Place{runtime_dir_, op.target->rel});
    case Kind::kFail:
      return op.error;
    case Kind::kFileStart: {
      file_target_ = std::move(op.target);
      Result<platform::ConfinedFile> f =
          root_.create_file(file_target_->rel, 0600, platform::Parents::kMustExist);
      if (!f) return unpack_failed(file_target_->entry, Place{runtime_dir_, file_target_->rel});
      file_ = std::move(*f);
      return {};
    }
    default:
      break;
  }
  // The current file's pieces.
  const archive::TarEntry& e = file_target_->entry;
  const Place dest{runtime_dir_, file_target_->rel};
  switch (op.kind) {
    case Kind::kData:
      if (!file_->write(std::span(op.buffer.data(), static_cast<std::size_t>(op.size)))) {
        return unpack_failed(e, dest);
      }
      return {};
    case Kind::kHole:
      if (!file_->skip(op.size)) return unpack_failed(e, dest);
      return {};
    case Kind::kUnreadable:
      return unpack_failed(e, dest);
    case Kind::kFileEnd: {
      if (!file_->end_here()) return unpack_failed(e, dest);
      if (!file_->set_times(e.mtime == 0 ? 1 : e.mtime)) {
        return Error{"failed to set mtime for `" + dest.shown() + "`"};
      }
      const unsigned mode = e.mode & 0777;
      if (!file_->set_mode(mode)) {
        return Error{"failed to set permissions to " + octal(mode) + " for `" + dest.shown() + "`"};
      }
      Result<void> closed = file_->close();
      file_.reset();
      if (!closed) return unpack_failed(e, dest);
      return {};
    }
    default:
      return {};
  }
}

Result<void> TarGzWriter::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    work_cv_.notify_all();
    thread_.join();
  }
  file_.reset();
  if (failed_) return failure_;
  return {};
}

}  // namespace tervold
