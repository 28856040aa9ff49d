#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/settings.h"
#include "support/java_fixture.h"
#include "support/loopback_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;

// The whole program, started as a user would, against a launcher host on the
// loopback port the test build has compiled in.
class FastLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::loopback_port(TERVOLD_TEST_LAUNCHER_URL);
    if (port_ == 0) GTEST_SKIP() << "this build's launcher host is not on loopback";
    server_.server().Get("/Tervold.jar",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           std::lock_guard lock(mutex_);
                           ++requests_;
                           if (large_body_) {
                             serve_large_jar(res);
                             return;
                           }
                           if (req.get_header_value("If-None-Match") == "\"jar-1\"") {
                             res.status = 304;
                             return;
                           }
                           res.set_header("ETag", "\"jar-1\"");
                           res.set_content(testing::read_text(testing::recording_launcher_jar()),
                                           "application/java-archive");
                         });
  }

  // Settings from a day ago and a complete runtime whose bin/java records
  // its arguments.
  void install_runtime() {
    auto now = platform::utc_now();
    ASSERT_TRUE(config::save_config({"25+37", 25, {now.seconds - 86'400, now.nanos}}, env_).ok());
    testing::make_recording_runtime(data_ / "JRE-25");
    testing::write_text(data_ / "JRE-25" / "success-extracted-mark", "");
  }

  testing::ToolResult run() { return run_program_in(tmp_.path(), tmp_ / "launcher"); }

  std::map<std::string, std::string> program_env(const fs::path& launcher_record) const {
    return {{"XDG_DATA_HOME", (tmp_ / "xdg").string()},
            {testing::kJavaArgsRecordEnv, (tmp_ / "java-args").string()},
            {testing::kLauncherRecordEnv, launcher_record.string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

  // One start of the program in its own working directory, its launcher
  // reporting to launcher_record.
  testing::ToolResult run_program_in(const fs::path& work_dir, const fs::path& launcher_record) {
    return testing::run_tool(testing::program_run(program_env(launcher_record), work_dir));
  }

  // The recording launcher behind 64 MiB of zeros, which a JAR may carry
  // before its first entry: a body that takes a while to arrive and to write.
  // Always a 200, whatever the request offers.
  void serve_large_jar(httplib::Response& res) {
    static const std::string zeros(1 << 16, '\0');
    const std::string& jar = large_jar_tail_;
    res.set_header("ETag", "\"jar-large\"");
    res.set_content_provider(kLargePrefix + jar.size(), "application/java-archive",
                             [&jar](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < kLargePrefix) {
                                 return sink.write(zeros.data(),
                                                   std::min(zeros.size(), kLargePrefix - offset));
                               }
                               return sink.write(jar.data() + (offset - kLargePrefix),
                                                 jar.size() - (offset - kLargePrefix));
                             });
  }

  static constexpr size_t kLargePrefix = size_t{64} << 20;
  bool large_body_ = false;
  std::string large_jar_tail_;

  testing::TempDir tmp_;
  fs::path data_ = tmp_ / "xdg" / "TervoldLauncherStore";
  config::Env env_ = testing::test_env(data_);
  int port_ = 0;
  std::mutex mutex_;
  int requests_ = 0;
  // Last, so that it stops before the state its handler reads goes.
  testing::LoopbackServer server_;
};

TEST_F(FastLaunchTest, RecentInstallationStartsTheLauncherAndExits) {
  install_runtime();
  server_.start(port_);

  auto first = run();
  EXPECT_EQ(first.exit_status, 0) << first.describe();
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"),
            "noJavaCheck=true\nargs=0\njar=" + (data_ / "Launcher.jar").string() + "\n");

  // The second start revalidates with the stored tag and gets a 304.
  fs::remove(tmp_ / "launcher");
  auto second = run();
  EXPECT_EQ(second.exit_status, 0) << second.describe();
  EXPECT_NE(testing::wait_for_file(tmp_ / "launcher"), "");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(requests_, 2);
}

TEST_F(FastLaunchTest, UnreachableHostPrintsTheMessageAndStartsNothing) {
  install_runtime();
  testing::write_text(data_ / "Launcher.jar", "old jar");  // not started either
  auto result = run();
  EXPECT_EQ(result.exit_status, 0) << result.describe();
  EXPECT_EQ(result.out,
            "error sending request for url (" TERVOLD_TEST_LAUNCHER_URL "/Tervold.jar)\n");
  EXPECT_FALSE(fs::exists(tmp_ / "java-args"));
}

TEST_F(FastLaunchTest, MessageToAClosedOutputStillEndsWithStatusZero) {
  // Given a runtime without bin/java, the fast launch fetches the JAR, fails
  // to start it and must write the message; with a standard output that
  // nobody reads (a terminal that went away, a pipe into a program that has
  // ended) the write fails, and the fast launch still ends as always.
  install_runtime();
  fs::remove(data_ / "JRE-25" / "bin" / "java");
  server_.start(port_);

  auto closed = testing::program_run(program_env(tmp_ / "launcher"), tmp_.path());
  closed.out = testing::Output::kClosed;
  auto result = testing::run_tool(closed);
  EXPECT_EQ(result.exit_status, 0) << result.describe();
  EXPECT_EQ(result.err, "");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(requests_, 1);
}

// Given two starts at the same moment and a host that answers each with a
// large new JAR, each start runs a complete JAR and reports nothing.
TEST_F(FastLaunchTest, TwoStartsAtOnceBothRunACompleteJar) {
  install_runtime();
  large_jar_tail_ = testing::read_text(testing::recording_launcher_jar());
  large_body_ = true;
  server_.start(port_);

  testing::ToolResult runs[2];
  std::thread starts[2];
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(tmp_ / ("work-" + std::to_string(i)));
    starts[i] = std::thread([this, i, &runs] {
      runs[i] = run_program_in(tmp_ / ("work-" + std::to_string(i)),
                               tmp_ / ("launcher-" + std::to_string(i)));
    });
  }
  for (auto& t : starts) t.join();

  const std::string expected =
      "noJavaCheck=true\nargs=0\njar=" + (data_ / "Launcher.jar").string() + "\n";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].exit_status, 0) << runs[i].describe();
    EXPECT_EQ(runs[i].out, "");
    EXPECT_EQ(testing::wait_for_file(tmp_ / ("launcher-" + std::to_string(i))), expected);
  }
  EXPECT_EQ(fs::file_size(data_ / "Launcher.jar"), kLargePrefix + large_jar_tail_.size());
  EXPECT_EQ(testing::read_text(data_ / ".launcher-etag"), "\"jar-large\"");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(requests_, 2);
}

}  // namespace
}  // namespace tervold
