#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "download/launcher_jar.h"
#include "download/launcher_start.h"
#include "platform/file_lock.h"
#include "support/flock_failure.h"
#include "support/in_child.h"
#include "support/java_fixture.h"
#include "support/loopback_server.h"
#include "support/os_error_text.h"
#include "support/server_helpers.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/zip_fixture.h"

namespace tervold::download {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A small but real JAR whose one entry holds text, so that two of them differ.
std::string small_jar(const std::string& text) {
  return testing::make_zip({{.name = "text.txt", .data = text}});
}

const std::string kNewJar = small_jar("new jar");

// What the launcher host answers, and what it saw.
struct Host {
  std::mutex mutex;
  int status = 200;
  std::optional<std::string> etag;
  std::string body = kNewJar;
  bool break_body = false;  // announce the body, send half, close
  int requests = 0;
  std::optional<std::string> if_none_match;  // as received; nullopt when absent
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_);
    server_.server().Get(
        "/Tervold.jar", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(host_.mutex);
          ++host_.requests;
          host_.if_none_match.reset();
          if (req.has_header("If-None-Match"))
            host_.if_none_match = req.get_header_value("If-None-Match");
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
    env_ =
        testing::test_env(data_).launcher(server_.base_url()).http_timeout(std::chrono::seconds(5));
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
       std::nullopt, "", kNewJar, "\"v2\""},
      {"200 without ETag keeps the old tag file", std::nullopt, "\"old\"", 200, std::nullopt,
       std::nullopt, "", kNewJar, "\"old\""},
      {"304 leaves both files", "old jar", "\"v1\"", 304, std::nullopt, "\"v1\"", "", "old jar",
       "\"v1\""},
      {"tag with line break is trimmed", "old jar", "\"v1\"\r\n", 304, std::nullopt, "\"v1\"", "",
       "old jar", "\"v1\"\r\n"},
      {"weak tag is sent as stored", "old jar", "W/\"v1\"", 304, std::nullopt, "W/\"v1\"", "",
       "old jar", "W/\"v1\""},
      {"tag file that is not UTF-8 sends no header", "old jar", "\"\xff\"", 200, std::nullopt,
       std::nullopt, "", kNewJar, "\"\xff\""},
      {"200 with a new tag replaces both", "old jar", "\"v1\"", 200, "\"v2\"", "\"v1\"", "",
       kNewJar, "\"v2\""},
      {"unusable ETag is not stored", "old jar", "\"v1\"", 200, "\"v\xc3\xa9\"", "\"v1\"", "",
       kNewJar, "\"v1\""},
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

// A JAR of 100,019 bytes, most of it one stored entry, so that half of it is
// a plausible prefix that lacks the central directory.
std::string large_jar() {
  std::string data(100'000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  return testing::make_zip({{.name = "big.bin", .data = data}});
}

std::string with_damaged_central_directory(std::string jar) {
  auto at = jar.rfind("PK\x01\x02");
  jar[at + 3] = '\x09';
  return jar;
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Given a good JAR and its tag: a 200 that does not deliver a whole, readable
// JAR fails, replaces neither file, and the next request still offers the old
// tag, so a good answer later is taken.
TEST_F(LauncherTest, IncompleteOrUnreadableBodyKeepsTheOldJarAndTag) {
  const std::string big = large_jar();
  const std::string half = big.substr(0, big.size() / 2);
  const std::string head = "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\n";
  const std::string not_a_jar = "We'll be back soon.";
  const std::string not_a_jar_error = "Failed to download launcher: the file received is not a JAR";
  struct Case {
    const char* name;
    std::string answer;
    std::string error;  // empty: the client's body error
  } cases[] = {
      {"no length, connection closed half way", head + "Connection: close\r\n\r\n" + half,
       not_a_jar_error},
      {"Content-Length: 0", head + "Content-Length: 0\r\n\r\n",
       "Failed to download launcher: the file received is empty"},
      {"shorter than its Content-Length",
       head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + half, ""},
      {"chunked body cut off", head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(half), ""},
      {"not a ZIP",
       head + "Content-Length: " + std::to_string(not_a_jar.size()) + "\r\n\r\n" + not_a_jar,
       not_a_jar_error},
      {"ZIP whose central directory does not read back",
       head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
           with_damaged_central_directory(big),
       not_a_jar_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(jar(), "old jar");
    write_text(etag_file(), "\"v1\"");
    testing::CapturingServer wire(c.answer);
    env_.launcher_url = wire.base_url();
    auto result = update_launcher_jar(data_, env_);
    const std::string error = c.error.empty() ? "request or response body error for url (" +
                                                    wire.base_url() + "/Tervold.jar)"
                                              : c.error;
    EXPECT_EQ(result.ok() ? "success" : result.error().message, error);
    EXPECT_EQ(read_text(jar()), "old jar");
    EXPECT_EQ(read_text(etag_file()), "\"v1\"");

    env_.launcher_url = server_.base_url();
    {
      std::lock_guard lock(host_.mutex);
      host_.status = 304;
    }
    EXPECT_TRUE(update_launcher_jar(data_, env_).ok());
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.if_none_match, "\"v1\"");
  }
}

TEST_F(LauncherTest, StoresTheFirstETagAndNoneOverTheCap) {
  struct Case {
    const char* name;
    std::string etag_lines;
    std::string stored;
  } cases[] = {
      {"several tags: the first", "ETag: \"first\"\r\nETag: \"second\"\r\n", "\"first\""},
      {"a tag of 1024 bytes", "ETag: \"" + std::string(1022, 't') + "\"\r\n",
       "\"" + std::string(1022, 't') + "\""},
      {"a tag of 1025 bytes", "ETag: \"" + std::string(1023, 't') + "\"\r\n", "\"v1\""},
      {"a tag of 99 kB", "ETag: \"" + std::string(99'000, 't') + "\"\r\n", "\"v1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(jar(), "old jar");
    write_text(etag_file(), "\"v1\"");
    testing::CapturingServer wire("HTTP/1.1 200 OK\r\n" + c.etag_lines + "Content-Length: " +
                                  std::to_string(kNewJar.size()) + "\r\n\r\n" + kNewJar);
    env_.launcher_url = wire.base_url();
    auto result = update_launcher_jar(data_, env_);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(read_text(jar()), kNewJar);
    EXPECT_EQ(read_text(etag_file()), c.stored);
  }
}

// Given a body that never ends but never stalls either, the whole of it is
// bounded by the timeout from its first byte: the call fails and nothing on
// disk changes.
TEST_F(LauncherTest, EndlessTrickleEndsAtTheBodyTimeout) {
  write_text(jar(), "old jar");
  write_text(etag_file(), "\"v1\"");
  testing::LoopbackServer host;
  host.server().Get("/Tervold.jar", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"v2\"");
    res.set_chunked_content_provider("application/java-archive",
                                     [](size_t, httplib::DataSink& sink) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       return sink.write("PK", 2);
                                     });
  });
  host.start();
  env_.launcher_url = host.base_url();
  env_.http_timeout = std::chrono::milliseconds(500);
  auto result = update_launcher_jar(data_, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "request or response body error for url (" + host.base_url() + "/Tervold.jar)");
  EXPECT_EQ(read_text(jar()), "old jar");
  EXPECT_EQ(read_text(etag_file()), "\"v1\"");
  host.stop();
}

// Given a caller that holds the JAR's lock, a second caller sends nothing
// until the first is done, and then revalidates what the first stored.
TEST_F(LauncherTest, SecondCallerWaitsForTheFirst) {
  auto held = platform::FileLock::try_acquire(data_ / ".launcher.lock");
  ASSERT_TRUE(held.ok() && held->acquired());
  {
    std::lock_guard lock(host_.mutex);
    host_.etag = "\"v2\"";
  }
  std::optional<Result<void>> result;
  std::thread second([&] { result.emplace(update_launcher_jar(data_, env_)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.requests, 0);
  }
  *held = platform::FileLock();
  second.join();
  ASSERT_TRUE(result->ok()) << result->error().message;
  EXPECT_EQ(read_text(jar()), kNewJar);
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.requests, 1);
}

// Two callers at once, as two starts of the program would be: the second
// finds the JAR the first stored, complete, and revalidates it.
TEST_F(LauncherTest, CallersAtOnceTakeTurns) {
  std::string body(32 << 20, '\0');
  body += kNewJar;
  std::atomic<int> requests{0}, bodies{0};
  std::mutex seen_mutex;
  std::vector<std::string> seen;  // If-None-Match of each request, "-" when absent
  testing::LoopbackServer host;
  host.server().Get("/Tervold.jar", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(req.has_header("If-None-Match") ? req.get_header_value("If-None-Match") : "-");
    }
    if (req.get_header_value("If-None-Match") == "\"big\"") {
      res.status = 304;
      return;
    }
    ++bodies;
    res.set_header("ETag", "\"big\"");
    res.set_content(body, "application/java-archive");
  });
  host.start();
  env_.launcher_url = host.base_url();

  std::optional<Result<void>> results[2];
  std::thread callers[2];
  for (int i = 0; i < 2; ++i) {
    callers[i] = std::thread([&, i] { results[i].emplace(update_launcher_jar(data_, env_)); });
  }
  for (auto& t : callers) t.join();
  for (auto& r : results) EXPECT_TRUE(r->ok()) << r->error().message;
  EXPECT_EQ(read_text(jar()) == body, true);
  EXPECT_EQ(read_text(etag_file()), "\"big\"");
  EXPECT_EQ(bodies.load(), 1);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"-", "\"big\""}));
  host.stop();
}

// A file system that cannot lock (ENOLCK on some network homes) must not keep
// the launcher from starting.
TEST_F(LauncherTest, UpdateGoesOnWithoutALockTheSystemCannotGive) {
  testing::FlockFailure no_locks(ENOLCK);
  auto result = update_launcher_jar(data_, env_);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_text(jar()), kNewJar);
}

// Given a lock file left by another user (a start under sudo, say), an
// unprivileged user's update cannot open it and goes on without it.
TEST_F(LauncherTest, LockFileTheUserCannotOpenDoesNotStopTheUpdate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's lock file";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  fs::permissions(tmp_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chown(data_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  write_text(data_ / ".launcher.lock", "");
  fs::permissions(data_ / ".launcher.lock", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);

  auto child = testing::in_child({.user = "nobody"}, [&] {
    auto result = update_launcher_jar(data_, env_);
    return result.ok() ? std::string("updated") : result.error().message;
  });
  ASSERT_TRUE(child.returned) << child.failure;
  ASSERT_EQ(child.text, "updated");
  EXPECT_EQ(read_text(jar()), kNewJar);
}

// Given a JAR far larger than the memory the process may still take, the
// update succeeds: the body goes to disk as it comes. The child process runs
// under an address-space limit; holding the body would end it with
// std::bad_alloc.
TEST_F(LauncherTest, LargeBodyIsStreamedToDisk) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's reservations do not fit under an address-space limit";
#else
  constexpr size_t kPrefix = size_t{256} << 20;  // zeros before the archive proper
  constexpr std::uint64_t kHeadroom = std::uint64_t{64} << 20;
  const std::string tail = kNewJar;
  testing::LoopbackServer host;
  host.server().Get("/Tervold.jar", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        kPrefix + tail.size(), "application/java-archive",
        [&](size_t offset, size_t, httplib::DataSink& sink) {
          static const std::string zeros(1 << 16, '\0');
          if (offset < kPrefix)
            return sink.write(zeros.data(), std::min(zeros.size(), kPrefix - offset));
          return sink.write(tail.data() + (offset - kPrefix), tail.size() - (offset - kPrefix));
        });
  });
  host.start();
  env_.launcher_url = host.base_url();

  // The child may map only a little more than it has already.
  auto child = testing::in_child({.address_space_headroom = kHeadroom}, [&] {
    auto result = update_launcher_jar(data_, env_);
    return result.ok() ? std::string("updated") : result.error().message;
  });
  ASSERT_TRUE(child.returned) << child.failure;
  ASSERT_EQ(child.text, "updated");
  EXPECT_EQ(fs::file_size(jar()), kPrefix + tail.size());
  host.stop();
#endif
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
  EXPECT_EQ(result.error().message, testing::os_error_text(std::errc::is_a_directory));
  EXPECT_EQ(read_text(data_ / ".Launcher.jar.tmp"), kNewJar);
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
  env_ = testing::TestEnv(env_).data_dir(data_);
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
  EXPECT_EQ(result.error().message, testing::os_error_text(std::errc::no_such_file_or_directory));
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
  EXPECT_EQ(blocked.error().message, testing::os_error_text(std::errc::not_a_directory));
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.requests, 0);
}

}  // namespace
}  // namespace tervold::download
