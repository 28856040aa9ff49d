#include "lib/install/extract_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tervold {
namespace {

using namespace std::chrono_literals;

// Waits until flag is set; a guard keeps a broken pool from hanging the test.
void wait_for(const std::atomic<bool>& flag) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!flag.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
}

// What on_done saw: the job numbers in call order, and whether each call came
// on the thread that made the pool.
struct Reports {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::uint64_t> done;
  bool all_on_caller = true;

  ExtractPool::OnDone on_done() {
    return [this](std::uint64_t i) {
      done.push_back(i);
      all_on_caller = all_on_caller && std::this_thread::get_id() == caller;
    };
  }
  std::vector<std::uint64_t> first(std::uint64_t n) const {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = 0; i < n; ++i) v.push_back(i);
    return v;
  }
};

TEST(ExtractPool, JobsFinishingOutOfOrderAreReportedInOrderOnTheCallersThread) {
  // Given job 0 that cannot end before job 2 has; then job 0 is still
  // reported first, and every report comes on the caller's thread.
  Reports reports;
  ExtractPool pool(3, 8, 16, reports.on_done());
  ASSERT_EQ(pool.workers(), 3u);
  std::atomic<bool> two_done{false};
  std::mutex order_mu;
  std::vector<std::uint64_t> finished;
  auto job = [&](std::uint64_t i) {
    return [&, i](const ExtractPool::Context& context) -> Result<void> {
      EXPECT_EQ(context.scratch().size(), 16u);
      if (i == 0) wait_for(two_done);
      std::lock_guard lock(order_mu);
      finished.push_back(i);
      if (i == 2) two_done = true;
      return {};
    };
  };
  for (std::uint64_t i = 0; i < 30; ++i) ASSERT_TRUE(pool.submit(i, job(i)));
  Result<void> r = pool.finish();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(reports.done, reports.first(30));
  EXPECT_TRUE(reports.all_on_caller);
  ASSERT_EQ(finished.size(), 30u);
  EXPECT_NE(finished.front(), 0u) << "job 0 was meant to end after job 2";
}

TEST(ExtractPool, TheFirstFailureInJobOrderWinsWhateverFailedFirstInTime) {
  // Given job 1 that fails late, job 3 that fails as soon as job 4 runs, and
  // job 4 that runs until it is told to stop; then job 1's failure is
  // returned, only job 0 is reported, and job 4 was asked to stop.
  for (unsigned workers : {3u, 0u}) {
    SCOPED_TRACE(workers);
    Reports reports;
    ExtractPool pool(workers, 6, 16, reports.on_done());
    std::atomic<bool> three_failed{false};
    std::atomic<bool> four_started{false};
    std::atomic<bool> four_stopped{false};
    std::atomic<int> later_jobs_run{0};
    std::vector<ExtractPool::Job> jobs = {
        [](const ExtractPool::Context&) -> Result<void> { return {}; },
        [&](const ExtractPool::Context&) -> Result<void> {
          if (workers > 0) wait_for(three_failed);
          return Error{"job 1 failed"};
        },
        [](const ExtractPool::Context&) -> Result<void> { return {}; },
        [&](const ExtractPool::Context&) -> Result<void> {
          if (workers > 0) wait_for(four_started);
          three_failed = true;
          return Error{"job 3 failed"};
        },
        [&](const ExtractPool::Context& context) -> Result<void> {
          four_started = true;
          const auto give_up = std::chrono::steady_clock::now() + 10s;
          while (!context.stop_requested() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
          }
          four_stopped = context.stop_requested();
          return {};
        },
    };
    bool accepted = true;
    std::uint64_t index = 0;
    for (ExtractPool::Job& j : jobs) {
      if (!pool.submit(index++, std::move(j))) {
        accepted = false;
        break;
      }
    }
    // Later jobs are dropped unstarted once a failure is known.
    for (int i = 0; accepted && i < 100; ++i) {
      accepted = pool.submit(index++, [&](const ExtractPool::Context&) -> Result<void> {
        ++later_jobs_run;
        std::this_thread::sleep_for(1ms);
        return {};
      });
    }
    Result<void> r = pool.finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "job 1 failed");
    EXPECT_EQ(reports.done, reports.first(1));
    EXPECT_TRUE(reports.all_on_caller);
    if (workers > 0) {
      EXPECT_TRUE(four_stopped.load());
      EXPECT_LT(later_jobs_run.load(), 100);
    }
  }
}

TEST(ExtractPool, TheCallersOwnFailureCountsAtItsPlaceInOrder) {
  struct Case {
    const char* label;
    bool job_one_fails;
    const char* error;
    std::vector<std::uint64_t> reported;
  };
  const Case cases[] = {
      {"jobs before it succeed", false, "caller failed at 2", {0, 1}},
      {"a job before it fails later in time", true, "job 1 failed", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reports reports;
    ExtractPool pool(2, 4, 16, reports.on_done());
    ASSERT_TRUE(pool.submit(0, [](const ExtractPool::Context&) -> Result<void> { return {}; }));
    ASSERT_TRUE(pool.submit(1, [&](const ExtractPool::Context&) -> Result<void> {
      std::this_thread::sleep_for(50ms);
      if (c.job_one_fails) return Error{"job 1 failed"};
      return {};
    }));
    pool.fail(2, Error{"caller failed at 2"});
    Result<void> r = pool.finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(reports.done, c.reported);
  }
}

TEST(ExtractPool, UnfinishedJobsNeverExceedTheBound) {
  // Given slow jobs and a bound of 3; then after every submit at most 3 jobs
  // are unfinished, and the bound is really reached (the pool runs ahead).
  Reports reports;
  ExtractPool pool(2, 3, 16, reports.on_done());
  std::atomic<int> completed{0};
  int submitted = 0;
  int most_unfinished = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(pool.submit(static_cast<std::uint64_t>(i),
                            [&](const ExtractPool::Context&) -> Result<void> {
                              std::this_thread::sleep_for(2ms);
                              ++completed;
                              return {};
                            }));
    ++submitted;
    most_unfinished = std::max(most_unfinished, submitted - completed.load());
  }
  ASSERT_TRUE(pool.finish().ok());
  EXPECT_LE(most_unfinished, 3);
  EXPECT_GE(most_unfinished, 2);
  EXPECT_EQ(reports.done, reports.first(40));
}

TEST(ExtractPool, EmptyJobsAreDoneAtOnceInTheirPlace) {
  for (unsigned workers : {2u, 0u}) {
    SCOPED_TRACE(workers);
    Reports reports;
    ExtractPool pool(workers, 4, 16, reports.on_done());
    std::atomic<bool> release{false};
    ASSERT_TRUE(pool.submit(0, [&](const ExtractPool::Context&) -> Result<void> {
      if (workers > 0) wait_for(release);
      return {};
    }));
    ASSERT_TRUE(pool.submit(1, nullptr));
    ASSERT_TRUE(pool.submit(2, nullptr));
    // The empty jobs wait for job 0 before they are reported.
    if (workers > 0) {
      EXPECT_TRUE(reports.done.empty());
    }
    release = true;
    ASSERT_TRUE(pool.finish().ok());
    EXPECT_EQ(reports.done, reports.first(3));
  }
}

TEST(ExtractPool, AJobSubmittedEarlyKeepsItsPlaceInOrder) {
  // Given job 5 submitted first, as a large entry is: then the jobs before it
  // still run and report first. When it fails, the jobs before it are still
  // taken and the ones after it are not; when a job before it fails, it is
  // asked to stop.
  struct Case {
    const char* label;
    int failing;  // -1: none
    const char* error;
    std::vector<std::uint64_t> reported;
  };
  const Case cases[] = {
      {"all succeed", -1, nullptr, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"the early job fails", 5, "job 5 failed", {0, 1, 2, 3, 4}},
      {"a job before it fails", 2, "job 2 failed", {0, 1}},
  };
  for (unsigned workers : {2u, 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", workers " + std::to_string(workers));
      Reports reports;
      ExtractPool pool(workers, 4, 16, reports.on_done());
      std::atomic<bool> five_stopped{false};
      auto job = [&](std::uint64_t i) {
        return [&, i](const ExtractPool::Context& context) -> Result<void> {
          if (static_cast<int>(i) == c.failing)
            return Error{"job " + std::to_string(i) + " failed"};
          if (i == 5 && c.failing == 2 && workers > 0) {
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            while (!context.stop_requested() && std::chrono::steady_clock::now() < give_up) {
              std::this_thread::sleep_for(1ms);
            }
            five_stopped = context.stop_requested();
          }
          return {};
        };
      };
      ASSERT_TRUE(pool.submit(5, job(5)));
      std::vector<bool> accepted;
      for (std::uint64_t i : {0, 1, 2, 3, 4, 6, 7}) accepted.push_back(pool.submit(i, job(i)));
      Result<void> r = pool.finish();
      EXPECT_EQ(reports.done, c.reported);
      if (c.error == nullptr) {
        EXPECT_TRUE(r.ok());
        continue;
      }
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
      if (c.failing == 5 && workers == 0) {
        // Jobs 0 to 4 are all taken; 6 and 7 are not, once 5 has failed.
        EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, true, false, false}));
      }
      if (c.failing == 2 && workers > 0) {
        EXPECT_TRUE(five_stopped.load());
      }
    }
  }
}

TEST(ExtractPool, DroppedWithoutFinishStopsItsJobs) {
  std::atomic<bool> stopped{false};
  {
    ExtractPool pool(2, 4, 16, nullptr);
    ASSERT_TRUE(pool.submit(0, [&](const ExtractPool::Context& context) -> Result<void> {
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (!context.stop_requested() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
      }
      stopped = context.stop_requested();
      return {};
    }));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace tervold
