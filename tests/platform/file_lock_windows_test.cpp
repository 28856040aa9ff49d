// The lock against a second process on Windows, and the system's words when
// no lock file can be made.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/utf8.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool wait_for(const fs::path& file) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Given another process holding the lock, then try_acquire reports it held,
// acquire waits until that process lets go (here: ends), and then takes it.
TEST(FileLockWindows, ALockHeldByASecondProcess) {
  TempDir tmp;
  const fs::path lock = tmp / "lock";
  const fs::path ready = tmp / "ready";
  const fs::path release = tmp / "release";
  Result<void> started =
      spawn_detached(TERVOLD_TEST_WINDOWS_CHILD, {"hold-lock", utf8::from_path(lock),
                                                  utf8::from_path(ready), utf8::from_path(release)});
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_TRUE(wait_for(ready)) << "the second process did not take the lock";

  for (int i = 0; i < 2; ++i) {
    Result<FileLock> probe = FileLock::try_acquire(lock);
    ASSERT_TRUE(probe.ok()) << probe.error().message;
    EXPECT_FALSE(probe->acquired());
  }

  std::atomic<bool> returned{false};
  std::optional<Result<FileLock>> got;
  std::thread waiter([&] {
    got.emplace(FileLock::acquire(lock, std::chrono::minutes(1)));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load()) << "acquire came back while the other process held the lock";
  testing::write_text(release, "go");
  waiter.join();
  ASSERT_TRUE(got->ok()) << got->error().message;
  EXPECT_TRUE((*got)->acquired());
}

TEST(FileLockWindows, ALockFileThatCannotBeMadeIsTheSystemsMessage) {
  TempDir tmp;
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "acquire" : "try_acquire");
    const fs::path path = tmp / "missing" / "lock";
    Result<FileLock> lock =
        wait ? FileLock::acquire(path, std::chrono::seconds(1)) : FileLock::try_acquire(path);
    ASSERT_FALSE(lock.ok());
    // ERROR_PATH_NOT_FOUND, after the system's own words.
    EXPECT_TRUE(lock.error().message.ends_with(" (os error 3)")) << lock.error().message;
    EXPECT_GT(lock.error().message.size(), std::string(" (os error 3)").size());
  }
}

}  // namespace
}  // namespace tervold::platform
