#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "support/flock_failure.h"
#include "support/os_error_text.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

using testing::TempDir;

// A lock that cannot be had at all is an error, never "held by someone".
TEST(FileLock, LockThatCannotBeTakenIsAnError) {
  TempDir dir;
  {
    testing::FlockFailure no_locks(ENOLCK);
    for (bool wait : {false, true}) {
      SCOPED_TRACE(wait ? "acquire" : "try_acquire");
      auto lock = wait ? FileLock::acquire(dir / "lock", std::chrono::seconds(1))
                       : FileLock::try_acquire(dir / "lock");
      ASSERT_FALSE(lock.ok());
      EXPECT_EQ(lock.error().message, testing::os_error_text(std::errc::no_lock_available));
    }
  }
  auto missing_dir = FileLock::acquire(dir / "missing" / "lock", std::chrono::seconds(1));
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().message, 
            testing::os_error_text(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace tervold::platform
