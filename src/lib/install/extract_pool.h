#pragma once

// Unpacking the entries of an archive on a few worker threads while the
// result stays that of a serial run. Each entry is one job, numbered by its
// place in the archive; the caller's thread submits them (mostly in order, a
// few large ones early) and the workers run them. What the caller sees:
//
//   - on_done(i) is called for each job that succeeded, in job order, each
//     after its job has returned and only once every job before it has
//     succeeded, and always on the caller's thread (inside submit() and
//     finish()), so progress reports keep their order and their thread;
//   - finish() returns the failure of the first failing job in job order, the
//     same failure a serial run would have stopped at. Jobs before it run to
//     their end (one of them might fail first); jobs after it are not started,
//     and those already running see stop_requested() and may end early, their
//     results dropped.
//
// Memory stays bounded: at most max_unfinished submitted jobs are queued or
// running at once (submit() waits for room), and each worker owns one scratch
// buffer that it lends to the jobs it runs. Only a flag per job is kept for
// the jobs between the first unfinished one and the last one submitted.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tervold {

class ExtractPool {
 public:
  // What a job is given while it runs, on a worker's thread.
  class Context {
   public:
    // The worker's scratch buffer, scratch_size bytes, the job's alone while
    // it runs.
    std::span<std::uint8_t> scratch() const { return scratch_; }
    // True once an earlier job has failed: this job's result no longer
    // counts, and it may return at once (with any failure).
    bool stop_requested() const;

   private:
    friend class ExtractPool;
    Context(const ExtractPool& pool, std::uint64_t index, std::span<std::uint8_t> scratch)
        : pool_(pool), index_(index), scratch_(scratch) {}
    const ExtractPool& pool_;
    std::uint64_t index_;
    std::span<std::uint8_t> scratch_;
  };

  using Job = std::function<Result<void>(const Context&)>;
  using OnDone = std::function<void(std::uint64_t index)>;

  // Starts up to `workers` threads; with none (or when none can be made) each
  // job runs inside submit() on the caller's thread, with the same results.
  ExtractPool(unsigned workers, std::size_t max_unfinished, std::size_t scratch_size,
              OnDone on_done);
  // Without finish(): jobs not yet started are dropped, running ones are asked
  // to stop, and the workers are joined.
  ~ExtractPool();
  ExtractPool(const ExtractPool&) = delete;
  ExtractPool& operator=(const ExtractPool&) = delete;

  // Submits job number index; each number is submitted (or failed) once. An
  // empty job is one with nothing left to do: it counts as done at once.
  // Returns false, dropping the job, when a job before it has failed: the
  // caller then submits nothing after it.
  bool submit(std::uint64_t index, Job job);

  // The caller's own work for job number index failed before it could submit
  // the job: that number fails with error, as if its job had.
  void fail(std::uint64_t index, Error error);

  // The lowest job number known to have failed, or none.
  std::optional<std::uint64_t> first_failure() const;

  // Waits until every job numbered below index has ended and let go of what
  // it held, or until any job has failed. Every number below index must have
  // been submitted or failed.
  void wait_until_all_done_before(std::uint64_t index);

  // Waits for the jobs, reports them, joins the workers and returns the first
  // failure in job order, or success. Call once, last, after every number up
  // to the first failure has been submitted or failed.
  Result<void> finish();

  // The number of worker threads running (0: jobs run inside submit()).
  std::size_t workers() const { return threads_.size(); }

 private:
  static constexpr std::uint64_t kNoFailure = ~std::uint64_t{0};

  void work();
  Result<void> run(const Job& job, std::uint64_t index, std::span<std::uint8_t> scratch) const;
  // Records job index's end; mu_ held.
  void complete(std::uint64_t index, Result<void> result);
  // Records a failure of job index; mu_ held.
  void record_failure(std::uint64_t index, Error error);
  // Calls on_done for the finished jobs at the front, in order; releases mu_
  // around each call.
  void report(std::unique_lock<std::mutex>& lock);
  void stop_workers();

  const std::size_t max_unfinished_;
  const std::size_t scratch_size_;
  OnDone on_done_;

  std::mutex mu_;
  std::condition_variable work_cv_;  // a job was queued, or closing
  std::condition_variable done_cv_;  // a job finished
  std::deque<std::pair<std::uint64_t, Job>> queue_;
  // One flag per job number from reported_ on, up to the highest submitted:
  // finished or not.
  std::deque<bool> finished_;
  std::uint64_t reported_ = 0;
  std::size_t unfinished_ = 0;
  bool closing_ = false;
  // The lowest failing job number; read without mu_ by stop_requested().
  std::atomic<std::uint64_t> first_failure_{kNoFailure};
  std::optional<Error> failure_;
  std::atomic<bool> abandoned_{false};  // dropped without finish()

  std::vector<std::uint8_t> inline_scratch_;  // for jobs run in submit()
  std::vector<std::thread> threads_;
};

}  // namespace tervold
