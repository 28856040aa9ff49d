#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

using testing::TempDir;

TEST(FileLock, TryAcquireReportsAHeldLockAndTakesAFreeOne) {
  TempDir dir;
  const auto path = dir / "lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.ok() && first->acquired());

  auto second = FileLock::try_acquire(path);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_FALSE(second->acquired());

  *first = FileLock();
  auto third = FileLock::try_acquire(path);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->acquired());
}

// Given a held lock, acquire returns only after the holder lets go.
TEST(FileLock, AcquireWaitsForTheHolder) {
  TempDir dir;
  const auto path = dir / "lock";
  auto held = FileLock::try_acquire(path);
  ASSERT_TRUE(held.ok() && held->acquired());

  std::atomic<bool> returned{false};
  std::optional<Result<FileLock>> got;
  std::thread waiter([&] {
    got.emplace(FileLock::acquire(path, std::chrono::minutes(1)));
    returned = true;
  });
  // While the holder keeps it, the waiter has not come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load());

  *held = FileLock();
  waiter.join();
  ASSERT_TRUE(got->ok()) << got->error().message;
  EXPECT_TRUE((*got)->acquired());
  // Now the waiter holds it.
  auto probe = FileLock::try_acquire(path);
  ASSERT_TRUE(probe.ok());
  EXPECT_FALSE(probe->acquired());
}

// Given a holder that keeps the lock, acquire gives up after its limit: the
// result is a lock not acquired, and the holder still has it.
TEST(FileLock, AcquireGivesUpAfterItsLimit) {
  TempDir dir;
  const auto path = dir / "lock";
  auto held = FileLock::try_acquire(path);
  ASSERT_TRUE(held.ok() && held->acquired());

  std::atomic<bool> returned{false};
  std::optional<Result<FileLock>> got;
  std::thread waiter([&] {
    got.emplace(FileLock::acquire(path, std::chrono::milliseconds(300)));
    returned = true;
  });
  // A waiter that never gives up is let go after a while, so that the test
  // ends and says so.
  for (int i = 0; i < 3000 && !returned; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(returned.load()) << "acquire kept waiting for the holder";
  *held = FileLock();
  waiter.join();
  ASSERT_TRUE(got->ok()) << got->error().message;
  EXPECT_FALSE((*got)->acquired());
}

}  // namespace
}  // namespace tervold::platform
