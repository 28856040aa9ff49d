#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "download/launcher.h"
#include "http/server_helpers.h"
#include "support/java_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tervold::download {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// What the launcher host answers, and what it saw.
struct Host {
  std::mutex mutex;
  int status = 200;
  std::optional<std::string> etag;
  std::string body = "new jar";
  bool break_body = false;  // announce the body, send half, close
  int requests = 0;
  std::optional<std::string> if_none_match;  // as received; nullopt when absent
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_);
    server_.server().Get("/Tervold.jar", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(host_.mutex);
      ++host_.requests;
      host_.if_none_match.reset();
      if (req.has_header("If-None-Match")) host_.if_none_match = req.get_header_value("If-None-Match");
      res.status = host_.status;
      if (host_.etag) res.set_header("ETag", *host_.etag);
      if (host_.break_body) {
        std::string half = host_.body.substr(0, host_.body.size() / 2);
        res.set_content_provider(host_.body.size(), "application/java-archive",
                                 [half](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(half.data(), half.size());
                                   return offset == 0;
                                 });
      } else if (host_.status != 304) {
        res.set_content(host_.body, "application/java-archive");
      }
    });
    server_.start();
    env_.data_dir = [this]() -> Result<fs::path> { return data_; };
    env_.launcher_url = server_.base_url();
    env_.http_timeout = std::chrono::seconds(5);
  }

  fs::path jar() const { return data_ / "Launcher.jar"; }
  fs::path etag_file() const { return data_ / ".launcher-etag"; }

  testing::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  Host host_;
  config::Env env_;
  // Last, so that it stops before the state its handler reads goes.
  testing::LoopbackServer server_;
};

std::optional<std::string> read_if_exists(const fs::path& p) {
  if (!fs::exists(p)) return std::nullopt;
  return read_text(p);
}

TEST_F(LauncherTest, OutcomeForEveryKindOfAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> jar_before, etag_before;
    int status;
    std::optional<std::string> etag_header;
    std::optional<std::string> expected_if_none_match;  // nullopt: no header sent
    std::string expected_error;                         // empty: success
    std::optional<std::string> jar_after, etag_after;
  } cases[] = {
      {"first run sends no tag even with an old tag file", std::nullopt, "\"old\"", 200, "\"v2\"",
       std::nullopt, "", "new jar", "\"v2\""},
      {"200 without ETag keeps the old tag file", std::nullopt, "\"old\"", 200, std::nullopt,
       std::nullopt, "", "new jar", "\"old\""},
      {"304 leaves both files", "old jar", "\"v1\"", 304, std::nullopt, "\"v1\"", "", "old jar",
       "\"v1\""},
      {"tag with line break is trimmed", "old jar", "\"v1\"\r\n", 304, std::nullopt, "\"v1\"", "",
       "old jar", "\"v1\"\r\n"},
      {"weak tag is sent as stored", "old jar", "W/\"v1\"", 304, std::nullopt, "W/\"v1\"", "",
       "old jar", "W/\"v1\""},
      {"tag file that is not UTF-8 sends no header", "old jar", "\"\xff\"", 200, std::nullopt,
       std::nullopt, "", "new jar", "\"\xff\""},
      {"200 with a new tag replaces both", "old jar", "\"v1\"", 200, "\"v2\"", "\"v1\"", "",
       "new jar", "\"v2\""},
      {"unusable ETag is not stored", "old jar", "\"v1\"", 200, "\"v\xc3\xa9\"", "\"v1\"", "",
       "new jar", "\"v1\""},
      {"503 with a JAR starts the old one", "old jar", "\"v1\"", 503, "\"v9\"", "\"v1\"", "",
       "old jar", "\"v1\""},
      {"404 with a JAR starts the old one", "old jar", std::nullopt, 404, std::nullopt,
       std::nullopt, "", "old jar", std::nullopt},
      {"503 without a JAR", std::nullopt, std::nullopt, 503, std::nullopt, std::nullopt,
       "Failed to download launcher: HTTP 503 Service Unavailable", std::nullopt, std::nullopt},
      {"404 without a JAR", std::nullopt, std::nullopt, 404, std::nullopt, std::nullopt,
       "Failed to download launcher: HTTP 404 Not Found", std::nullopt, std::nullopt},
      {"unregistered status without a JAR", std::nullopt, std::nullopt, 599, std::nullopt,
       std::nullopt, "Failed to download launcher: HTTP 599 <unknown status code>", std::nullopt,
       std::nullopt},
      {"304 without a JAR is still success", std::nullopt, std::nullopt, 304, std::nullopt,
       std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (c.jar_before) write_text(jar(), *c.jar_before);
    if (c.etag_before) write_text(etag_file(), *c.etag_before);
    {
      std::lock_guard lock(host_.mutex);
      host_.status = c.status;
      host_.etag = c.etag_header;
      host_.break_body = false;
    }
    auto result = update_launcher_jar(data_, env_);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.expected_error);
    }
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.if_none_match, c.expected_if_none_match);
    EXPECT_EQ(read_if_exists(jar()), c.jar_after);
    EXPECT_EQ(read_if_exists(etag_file()), c.etag_after);
  }
}

TEST_F(LauncherTest, EmptyTagFileSendsAnEmptyHeader) {
  // The test server drops empty header values when it parses, so this one
  // reads the request as it went over the wire.
  testing::CapturingServer wire("HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n");
  env_.launcher_url = wire.base_url();
  write_text(jar(), "old jar");
  write_text(etag_file(), " \n");
  ASSERT_TRUE(update_launcher_jar(data_, env_).ok());
  auto head = wire.request_head();
  EXPECT_EQ(head.rfind("GET /Tervold.jar HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nIf-None-Match:\r\n"), std::string::npos) << head;
}

TEST_F(LauncherTest, TagThatIsNotAHeaderValueNeverReachesTheWire) {
  write_text(jar(), "old jar");
  write_text(etag_file(), "\"v1\"\r\nX-Injected: yes");
  auto result = update_launcher_jar(data_, env_);
  EXPECT_FALSE(result.ok());
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.requests, 0);
  EXPECT_EQ(read_text(jar()), "old jar");
}

TEST_F(LauncherTest, BrokenBodyKeepsOldJarButStoresTheNewTag) {
  // Given a 200 whose body breaks off: the call fails, the old JAR stays, the
  // new tag is already stored, so the next call revalidates with it.
  write_text(jar(), "old jar");
  write_text(etag_file(), "\"v1\"");
  {
    std::lock_guard lock(host_.mutex);
    host_.etag = "\"v2\"";
    host_.body = std::string(100'000, 'j');
    host_.break_body = true;
  }
  EXPECT_FALSE(update_launcher_jar(data_, env_).ok());
  EXPECT_EQ(read_text(jar()), "old jar");
  EXPECT_EQ(read_text(etag_file()), "\"v2\"");
  {
    std::lock_guard lock(host_.mutex);
    host_.status = 304;
    host_.break_body = false;
  }
  EXPECT_TRUE(update_launcher_jar(data_, env_).ok());
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.if_none_match, "\"v2\"");
  EXPECT_EQ(read_text(jar()), "old jar");
}

TEST_F(LauncherTest, UnreachableHostFailsEvenWithAJar) {
  write_text(jar(), "old jar");
  server_.stop();
  auto result = update_launcher_jar(data_, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "error sending request for url (" + server_.base_url() + "/Tervold.jar)");
  EXPECT_EQ(read_text(jar()), "old jar");
}

TEST_F(LauncherTest, FailedReplaceKeepsTheTemporaryFile) {
  // A directory with content where the JAR should go cannot be replaced.
  fs::create_directories(jar() / "held");
  auto result = update_launcher_jar(data_, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(read_text(data_ / ".Launcher.jar.tmp"), "new jar");
}

class RunLauncherTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    ::setenv(testing::kJavaArgsRecordEnv, (tmp_ / "java-args").c_str(), 1);
    ::setenv(testing::kLauncherRecordEnv, (tmp_ / "launcher").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(testing::kJavaArgsRecordEnv);
    ::unsetenv(testing::kLauncherRecordEnv);
  }
  void serve_real_jar() {
    std::lock_guard lock(host_.mutex);
    host_.body = read_text(testing::recording_launcher_jar());
    host_.etag = "\"jar-1\"";
  }
};

TEST_F(RunLauncherTest, StartsTheRealLauncherWithExactlyThreeArguments) {
  // A data directory with spaces in its path, not yet created.
  data_ = tmp_ / "user name" / "Tervold Launcher Store";
  fs::path runtime = tmp_ / "user name" / "JRE-25";
  testing::make_recording_runtime(runtime);
  serve_real_jar();

  ASSERT_TRUE(run_launcher(runtime, env_).ok());
  EXPECT_EQ(testing::wait_for_file(tmp_ / "java-args"),
            "-Dlauncher.noJavaCheck=true\n-jar\n" + jar().string() + "\n");
  EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"),
            "noJavaCheck=true\nargs=0\njar=" + jar().string() + "\n");
  EXPECT_EQ(read_text(etag_file()), "\"jar-1\"");
}

TEST_F(RunLauncherTest, MissingJavaFailsAfterTheUpdate) {
  serve_real_jar();
  auto result = run_launcher(tmp_ / "JRE-25", env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(jar()));
}

TEST_F(RunLauncherTest, FailedUpdateStartsNothing) {
  testing::make_recording_runtime(tmp_ / "JRE-25");
  write_text(jar(), "old jar");
  server_.stop();
  EXPECT_FALSE(run_launcher(tmp_ / "JRE-25", env_).ok());
  EXPECT_FALSE(fs::exists(tmp_ / "java-args"));
}

TEST_F(RunLauncherTest, DataDirectoryThatCannotBeFoundOrMade) {
  env_.data_dir = []() -> Result<fs::path> { return Error{"Cannot find AppData directory"}; };
  auto missing = run_launcher(tmp_ / "JRE-25", env_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Cannot find AppData directory");

  write_text(tmp_ / "file", "x");
  env_.data_dir = [this]() -> Result<fs::path> { return tmp_ / "file" / "data"; };
  auto blocked = run_launcher(tmp_ / "JRE-25", env_);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "Not a directory (os error 20)");
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.requests, 0);
}

}  // namespace
}  // namespace tervold::download
