/*
 * Checks how handle_command maps a command name to a status, an answer text and calls on its
 * CommandContext. Each test builds a Surroundings, passes its context() to the handler and then
 * reads what the callbacks recorded. A run reports through counters under a shared mutex and
 * condition variable, so tests wait on those before they judge it. The exit callbacks only append
 * to vectors, which the tests read as soon as the handler returns.
 */
#include "lib/start/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/recorder.h"
#include "support/test_env.h"

namespace tervold {
namespace {

// The handler's surroundings, recording what it asked of them. The run
// blocks until released, so a test sees that start_download answered before
// the run ended.
struct Surroundings {
  std::mutex mutex;
  std::condition_variable changed;
  int runs_started = 0;
  int runs_finished = 0;
  bool release = false;
  testing::EventRecorder events;
  std::vector<int> exit_requests;
  std::vector<int> exits_now;
  bool loop_running = true;

  // The callbacks capture this, so the Surroundings must outlive every run it starts; tests that
  // start runs wait for runs_finished before they return.
  CommandContext context() {
    CommandContext c;
    c.sink = events.sink();
    c.env = testing::test_env().launcher("http://127.0.0.1:7");
    c.run = [this](const EventSink& sink, const config::Env& env) {
      {
        std::unique_lock lock(mutex);
        ++runs_started;
        changed.notify_all();
        // The wait gives up the mutex, which lets the test read the counters meanwhile. If release
        // is already true, the run passes straight through.
        changed.wait(lock, [this] { return release; });
      }
      // Emitted before runs_finished goes up, so a test that has seen the count can read the
      // event.
      emit_error(sink, "ran with " + env.launcher_url);
      std::lock_guard lock(mutex);
      ++runs_finished;
      // Notified with the mutex still held: the waiting test cannot go on and destroy the
      // condition variable before this call is done.
      changed.notify_all();
    };
    c.request_exit = [this](int status) {
      exit_requests.push_back(status);
      return loop_running;
    };
    c.exit_now = [this](int status) { exits_now.push_back(status); };
    return c;
  }
};

TEST(Commands, StartDownloadAnswersNullAtOnceAndRunsInTheBackground) {
  Surroundings r;
  auto outcome = handle_command("start_download", r.context());
  EXPECT_EQ(outcome.status, CommandStatus::kAnswered);
  EXPECT_EQ(outcome.text, "null");

  std::unique_lock lock(r.mutex);
  r.changed.wait(lock, [&] { return r.runs_started == 1; });
  EXPECT_EQ(r.runs_finished, 0);  // answered while the run is still under way
  r.release = true;
  r.changed.notify_all();
  r.changed.wait(lock, [&] { return r.runs_finished == 1; });
  // The run got the invocation's handle and settings.
  EXPECT_EQ(r.events.entries(),
            (std::vector<testing::SentEvent>{{"error", "\"ran with http://127.0.0.1:7\""}}));
  EXPECT_TRUE(r.exit_requests.empty());
}

TEST(Commands, EachStartDownloadStartsOneRun) {
  Surroundings r;
  // Set before any run exists, so it needs no lock.
  r.release = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(handle_command("start_download", r.context()).status, CommandStatus::kAnswered);
  }
  std::unique_lock lock(r.mutex);
  r.changed.wait(lock, [&] { return r.runs_finished == 3; });
  EXPECT_EQ(r.runs_started, 3);
}

TEST(Commands, CloseAppRequestsExitWithZero) {
  Surroundings r;
  auto outcome = handle_command("close_app", r.context());
  EXPECT_EQ(outcome.status, CommandStatus::kAnswered);
  EXPECT_EQ(outcome.text, "null");
  EXPECT_EQ(r.exit_requests, std::vector<int>{0});
  EXPECT_TRUE(r.exits_now.empty());
}

TEST(Commands, CloseAppEndsAtOnceWhenNoLoopTakesTheRequest) {
  Surroundings r;
  // request_exit now returns false, which must make the handler fall back to exit_now with the
  // same status.
  r.loop_running = false;
  EXPECT_EQ(handle_command("close_app", r.context()).status, CommandStatus::kAnswered);
  EXPECT_EQ(r.exit_requests, std::vector<int>{0});
  EXPECT_EQ(r.exits_now, std::vector<int>{0});
}

TEST(Commands, OtherNamesAreNotOursAndStartNothing) {
  Surroundings r;
  // The explicit lengths keep the NUL inside the string: "close_app" is 9 characters, so 10
  // includes it. A comparison that stopped at the NUL would wrongly match.
  const std::string names[] = {"",
                               "start",
                               "Start_Download",
                               "START_DOWNLOAD",
                               "start_download ",
                               " close_app",
                               "close-app",
                               "startDownload",
                               std::string("close_app\0", 10),
                               std::string("start_download\0x", 16),
                               "close_app\n"};
  for (const auto& name : names) {
    auto outcome = handle_command(name, r.context());
    EXPECT_EQ(outcome.status, CommandStatus::kNotFound) << name;
  }
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.runs_started, 0);
  EXPECT_TRUE(r.exit_requests.empty());
  EXPECT_TRUE(r.exits_now.empty());
}

}  // namespace
}  // namespace tervold
