#include "lib/install/extract_pool.h"

#include <algorithm>
#include <system_error>

namespace tervold {

bool ExtractPool::Context::stop_requested() const {
  return pool_.abandoned_.load(std::memory_order_relaxed) ||
         pool_.first_failure_.load(std::memory_order_relaxed) < index_;
}

ExtractPool::ExtractPool(unsigned workers, std::size_t max_unfinished, std::size_t scratch_size,
                         OnDone on_done)
    : max_unfinished_(max_unfinished == 0 ? 1 : max_unfinished),
      scratch_size_(scratch_size),
      on_done_(std::move(on_done)) {
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers, or none: the jobs then run in submit().
      break;
    }
  }
}

ExtractPool::~ExtractPool() {
  if (threads_.empty()) return;
  // Nothing queued starts, everything running is asked to stop.
  abandoned_.store(true, std::memory_order_relaxed);
  stop_workers();
}

void ExtractPool::stop_workers() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

Result<void> ExtractPool::run(const Job& job, std::uint64_t index,
                              std::span<std::uint8_t> scratch) const {
  Context context(*this, index, scratch);
  return job(context);
}

void ExtractPool::work() {
  std::vector<std::uint8_t> scratch(scratch_size_);
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    auto [index, job] = std::move(queue_.front());
    queue_.pop_front();
    Result<void> result;
    if (!abandoned_.load(std::memory_order_relaxed) &&
        index < first_failure_.load(std::memory_order_relaxed)) {
      lock.unlock();
      result = run(job, index, scratch);
      job = nullptr;  // what the job holds (an open file) goes before it counts as done
      lock.lock();
    }
    complete(index, std::move(result));
    done_cv_.notify_one();
  }
}

void ExtractPool::complete(std::uint64_t index, Result<void> result) {
  --unfinished_;
  finished_[static_cast<std::size_t>(index - reported_)] = true;
  if (!result) record_failure(index, result.error());
}

void ExtractPool::record_failure(std::uint64_t index, Error error) {
  if (index < first_failure_.load(std::memory_order_relaxed)) {
    first_failure_.store(index, std::memory_order_relaxed);
    failure_ = std::move(error);
  }
}

void ExtractPool::report(std::unique_lock<std::mutex>& lock) {
  while (!finished_.empty() && finished_.front() &&
         reported_ < first_failure_.load(std::memory_order_relaxed)) {
    finished_.pop_front();
    const std::uint64_t index = reported_++;
    if (on_done_) {
      lock.unlock();
      on_done_(index);
      lock.lock();
    }
  }
}

bool ExtractPool::submit(std::uint64_t index, Job job) {
  std::unique_lock lock(mu_);
  for (;;) {
    report(lock);
    if (first_failure_.load(std::memory_order_relaxed) < index) return false;
    if (!job || unfinished_ < max_unfinished_) break;
    done_cv_.wait(lock);
  }
  while (reported_ + finished_.size() <= index) finished_.push_back(false);
  if (!job) {
    finished_[static_cast<std::size_t>(index - reported_)] = true;
    report(lock);
    return true;
  }
  ++unfinished_;
  if (threads_.empty()) {
    lock.unlock();
    if (inline_scratch_.size() != scratch_size_) inline_scratch_.resize(scratch_size_);
    Result<void> result = run(job, index, inline_scratch_);
    job = nullptr;
    lock.lock();
    complete(index, std::move(result));
    report(lock);
    return true;
  }
  queue_.emplace_back(index, std::move(job));
  lock.unlock();
  work_cv_.notify_one();
  return true;
}

void ExtractPool::fail(std::uint64_t index, Error error) {
  std::lock_guard lock(mu_);
  record_failure(index, std::move(error));
}

std::optional<std::uint64_t> ExtractPool::first_failure() const {
  const std::uint64_t f = first_failure_.load(std::memory_order_relaxed);
  if (f == kNoFailure) return std::nullopt;
  return f;
}

void ExtractPool::wait_until_all_done_before(std::uint64_t index) {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] {
    if (first_failure_.load(std::memory_order_relaxed) != kNoFailure) return true;
    if (index <= reported_) return true;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(index - reported_, finished_.size()));
    return std::all_of(finished_.begin(), finished_.begin() + static_cast<std::ptrdiff_t>(count),
                       [](bool done) { return done; });
  });
}

Result<void> ExtractPool::finish() {
  {
    std::unique_lock lock(mu_);
    for (;;) {
      report(lock);
      if (unfinished_ == 0) break;
      done_cv_.wait(lock);
    }
  }
  stop_workers();
  inline_scratch_ = {};
  if (failure_) return *failure_;
  return {};
}

}  // namespace tervold
