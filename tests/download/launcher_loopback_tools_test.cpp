#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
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
#include "support/tool.h"
#include "support/zip_fixture.h"

namespace tervold::download {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr const char* kManifest = "Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n";

// A small JAR that passes every check (its manifest names a main class),
// whose one other entry holds text, so that two of them differ.
std::string small_jar(const std::string& text) {
  return testing::make_zip({{.name = "META-INF/MANIFEST.MF", .data = kManifest, .method = 8},
                            {.name = "text.txt", .data = text}});
}

// The names in dir that look like temporary launcher JARs.
std::vector<std::string> temporary_jars(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".Launcher.jar.")) out.push_back(name);
  }
  return out;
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
  const std::string not_a_jar_error =
      "Failed to download launcher: the file received is not a JAR (invalid Zip archive: could "
      "not find central directory end)";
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
       "Failed to download launcher: the file received is not a JAR (invalid Zip archive: file "
       "too small to hold an end of central directory)"},
      {"ZIP whose central directory does not read back",
       head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
           with_damaged_central_directory(big),
       "Failed to download launcher: the file received is not a JAR (invalid Zip archive: invalid "
       "central directory header)"},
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

// A host that sends body in pieces of `piece` bytes, waiting `pause` before
// each, under the ETag "v2".
void serve_slowly(testing::LoopbackServer& host, const std::string& body, size_t piece,
                  std::chrono::milliseconds pause) {
  host.server().Get(
      "/Tervold.jar", [body, piece, pause](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"v2\"");
        res.set_content_provider(
            body.size(), "application/java-archive",
            [body, piece, pause](size_t offset, size_t, httplib::DataSink& sink) {
              std::this_thread::sleep_for(pause);
              return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
            });
      });
  host.start();
}

// Given a slow link, on which the JAR takes many times the HTTP timeout to
// arrive but no single read stalls that long, the new JAR is taken: only a
// read that stalls is a failure, not a long body.
TEST_F(LauncherTest, SlowLinkStillGetsTheJar) {
  write_text(jar(), "old jar");
  write_text(etag_file(), "\"v1\"");
  testing::LoopbackServer host;
  // About 4 s for the body against a timeout of 1 s.
  const size_t piece = kNewJar.size() / 16 + 1;
  serve_slowly(host, kNewJar, piece, std::chrono::milliseconds(250));
  env_.launcher_url = host.base_url();
  env_.http_timeout = std::chrono::seconds(1);
  auto result = update_launcher_jar(data_, env_);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_text(jar()), kNewJar);
  EXPECT_EQ(read_text(etag_file()), "\"v2\"");
  host.stop();
}

// Given a body that never ends but never stalls either, the whole of it is
// bounded from its first byte by the download bound: the call fails and
// nothing on disk changes.
TEST_F(LauncherTest, EndlessTrickleEndsAtTheWholeBodyBound) {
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
  env_.launcher_download_timeout = std::chrono::milliseconds(1500);
  auto result = update_launcher_jar(data_, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "request or response body error for url (" + host.base_url() + "/Tervold.jar)");
  EXPECT_EQ(read_text(jar()), "old jar");
  EXPECT_EQ(read_text(etag_file()), "\"v1\"");
  EXPECT_EQ(temporary_jars(data_), std::vector<std::string>{});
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

TEST_F(LauncherTest, FailedReplaceLeavesNoTemporaryFile) {
  // A directory with content where the JAR should go cannot be replaced.
  fs::create_directories(jar() / "held");
  auto result = update_launcher_jar(data_, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, testing::os_error_text(std::errc::is_a_directory));
  EXPECT_TRUE(fs::exists(jar() / "held"));
  EXPECT_EQ(temporary_jars(data_), std::vector<std::string>{});
}

// --- What reaches Launcher.jar -------------------------------------------

std::uint32_t le32_at(const std::string& s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// The JAR with every byte before its central directory zeroed: local
// headers and data gone, the directory itself intact.
std::string with_local_records_zeroed(std::string jar) {
  const size_t end = jar.rfind("PK\x05\x06");
  const size_t directory = le32_at(jar, end + 16);
  std::fill(jar.begin(), jar.begin() + static_cast<std::ptrdiff_t>(directory), '\0');
  return jar;
}

// The JAR with an archive comment that ends exactly where the file does.
std::string with_comment(std::string jar, const std::string& comment) {
  const size_t end = jar.rfind("PK\x05\x06");
  jar[end + 20] = static_cast<char>(comment.size() & 0xff);
  jar[end + 21] = static_cast<char>(comment.size() >> 8);
  return jar + comment;
}

// The JAR whose first local header names its entry otherwise than the
// central directory does.
std::string with_local_name_changed(std::string jar) {
  jar[30] = static_cast<char>(jar[30] ^ 0x20);
  return jar;
}

// Whether the machine's java starts the JAR in file (the recording launcher
// writes nothing and ends at once without its variable).
bool java_starts(const fs::path& file) {
  testing::ToolResult r = testing::run_tool(
      {.argv = {"java", "-jar", file.string()}, .env = {{testing::kLauncherRecordEnv, ""}}});
  return r.ok();
}

// Given a JAR that ran and its tag, a 200 whose body Java cannot start never
// replaces it, and the message says why; bodies Java starts do replace it.
// Each body is also handed to the real java, which must agree where it is
// the judge.
TEST_F(LauncherTest, OnlyAJarJavaCanStartReplacesTheOne) {
  const std::string real = read_text(testing::recording_launcher_jar());
  const std::string prefix = "Failed to download launcher: the file received is not a JAR (";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: taken
    bool java_judges;   // java -jar must agree (refuse what we refuse)
  } cases[] = {
      {"the real launcher JAR", real, "", true},
      {"with a comment that ends the file", with_comment(real, "built by hand"), "", true},
      {"35 bytes appended", real + std::string(35, 'x'),
       prefix + "35 bytes follow the end of the archive)", true},
      {"90 bytes appended", real + std::string(90, '\n'),
       prefix + "90 bytes follow the end of the archive)", true},
      {"an empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       prefix + "it has no META-INF/MANIFEST.MF)", true},
      {"local headers and data zeroed", with_local_records_zeroed(real),
       prefix + "invalid Zip archive: Invalid local file header in META-INF/)", true},
      {"no manifest", testing::make_zip({{.name = "Main.class", .data = "x"}}),
       prefix + "it has no META-INF/MANIFEST.MF)", true},
      {"a manifest without Main-Class",
       testing::make_zip(
           {{.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\r\n\r\n"}}),
       prefix + "its manifest names no Main-Class)", true},
      {"Main-Class only in an entry's section",
       testing::make_zip({{.name = "META-INF/MANIFEST.MF",
                           .data = "Manifest-Version: 1.0\r\n\r\nName: Main.class\r\nMain-Class: "
                                   "Main\r\n\r\n"}}),
       prefix + "its manifest names no Main-Class)", true},
      {"an entry whose data fails its CRC",
       testing::make_zip({{.name = "META-INF/MANIFEST.MF", .data = kManifest},
                          {.name = "text.txt", .data = "text", .crc = 1}}),
       prefix + "Invalid checksum in text.txt)", false},
      {"an entry compressed as Java cannot read",
       testing::make_zip({{.name = "META-INF/MANIFEST.MF", .data = kManifest},
                          {.name = "text.txt", .data = "text", .method = 12}}),
       prefix + "text.txt is compressed with method 12, which Java cannot read)", false},
      {"a local header that names another entry", with_local_name_changed(real),
       prefix + "invalid Zip archive: local file header does not match its central record in "
                "META-INF/)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(jar(), "old jar");
    write_text(etag_file(), "\"v1\"");
    {
      std::lock_guard lock(host_.mutex);
      host_.status = 200;
      host_.etag = "\"v2\"";
      host_.body = c.body;
    }
    auto result = update_launcher_jar(data_, env_);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_TRUE(read_text(jar()) == c.body);
      EXPECT_EQ(read_text(etag_file()), "\"v2\"");
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(read_text(jar()), "old jar");
      EXPECT_EQ(read_text(etag_file()), "\"v1\"");
    }
    EXPECT_EQ(temporary_jars(data_), std::vector<std::string>{});
    if (c.java_judges) {
      write_text(tmp_ / "judged.jar", c.body);
      EXPECT_EQ(java_starts(tmp_ / "judged.jar"), c.error.empty());
    }
  }
}

// A runnable JAR of about 24 MB: the recording launcher and a stored
// padding entry, made by the machine's jar tool.
std::string big_runnable_jar(const fs::path& work) {
  const fs::path classes = testing::recording_launcher_jar().parent_path() / "classes";
  fs::create_directories(work / "pad");
  std::string pad(24 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : pad) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  write_text(work / "pad" / "pad.bin", pad);
  EXPECT_TRUE(testing::run_ok({"jar", "--create", "--no-compress", "--file",
                               (work / "big.jar").string(), "--main-class", "Main", "-C",
                               classes.string(), ".", "-C", (work / "pad").string(), "pad.bin"}));
  return read_text(work / "big.jar");
}

// Given no lock to take (a file system without locks), two updates at once
// both download the JAR while the other does: each writes a temporary file
// of its own, both succeed, and what is in place is the whole JAR, which the
// real java starts.
TEST_F(LauncherTest, UpdatesAtOnceWithoutALockEachPutAWholeJarInPlace) {
  const std::string body = big_runnable_jar(tmp_ / "big");
  std::mutex mutex;
  std::condition_variable both_here;
  int arrived = 0;
  testing::LoopbackServer host;
  host.server().Get("/Tervold.jar", [&](const httplib::Request&, httplib::Response& res) {
    {
      // Both bodies are under way at once, or the test says so below.
      std::unique_lock lock(mutex);
      ++arrived;
      both_here.notify_all();
      both_here.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    }
    res.set_header("ETag", "\"big\"");
    res.set_content_provider(body.size(), "application/java-archive",
                             [&body](size_t offset, size_t, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset,
                                                 std::min<size_t>(256 << 10, body.size() - offset));
                             });
  });
  host.start();
  env_.launcher_url = host.base_url();

  testing::FlockFailure no_locks(ENOLCK);
  std::optional<Result<void>> results[2];
  std::thread callers[2];
  for (int i = 0; i < 2; ++i) {
    callers[i] = std::thread([&, i] { results[i].emplace(update_launcher_jar(data_, env_)); });
  }
  for (auto& t : callers) t.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, 2);
  }
  for (auto& r : results) EXPECT_TRUE(r->ok()) << r->error().message;
  EXPECT_TRUE(read_text(jar()) == body);
  EXPECT_EQ(read_text(etag_file()), "\"big\"");
  EXPECT_EQ(temporary_jars(data_), std::vector<std::string>{});
  host.stop();

  testing::ToolResult ran =
      testing::run_tool({.argv = {"java", "-jar", jar().string()},
                         .env = {{testing::kLauncherRecordEnv, (tmp_ / "launcher").string()}}});
  EXPECT_TRUE(ran.ok()) << ran.describe();
  EXPECT_EQ(read_text(tmp_ / "launcher"), "noJavaCheck=null\nargs=0\njar=" + jar().string() + "\n");
}

// The id of a process that has ended.
std::string ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::to_string(pid);
}

// Given temporary JARs left in the data directory, an update removes those
// of processes that have ended and were not written for an hour, and only
// those: not a running process's, not a fresh one (a writer on another
// machine sharing the folder), not a link, not other names.
TEST_F(LauncherTest, StaleTemporaryJarsOfEndedProcessesGo) {
  const std::string ended = ended_process_id();
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool old;
    bool link;
    bool stays;
  } cases[] = {
      {".Launcher.jar." + ended + "-0123456789abcdef.tmp", true, false, false},
      {".Launcher.jar." + ended + "-fedcba9876543210.tmp", false, false, true},
      {".Launcher.jar." + own + "-0123456789abcdef.tmp", true, false, true},
      {".Launcher.jar.1-0123456789abcdef.tmp", true, false, true},
      {".Launcher.jar." + ended + "-00000000000000ff.tmp", true, true, true},
      {".Launcher.jar." + ended + "-0123456789ABCDEF.tmp", true, false, true},
      {".Launcher.jar." + ended + "-0123.tmp", true, false, true},
      {".Launcher.jar.tmp", true, false, true},
      {"Launcher.jar." + ended + "-0123456789abcdef.tmp", true, false, true},
  };
  write_text(tmp_ / "outside", "outside");
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& c : cases) {
    if (c.link) {
      fs::create_symlink(tmp_ / "outside", data_ / c.name);
    } else {
      write_text(data_ / c.name, "part of a JAR");
      if (c.old) fs::last_write_time(data_ / c.name, two_hours_ago);
    }
  }
  {
    std::lock_guard lock(host_.mutex);
    host_.status = 304;
  }
  write_text(jar(), "old jar");
  ASSERT_TRUE(update_launcher_jar(data_, env_).ok());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(data_ / c.name)), c.stays) << c.name;
  }
  EXPECT_EQ(read_text(tmp_ / "outside"), "outside");
}

// Given links and other things planted at the names of the lock and the
// tag, nothing is created, read or written through them, and the update
// still goes on (without the lock, without the tag).
TEST_F(LauncherTest, LinksAtTheLockAndTheTagAreNotFollowed) {
  const fs::path outside = tmp_ / "outside";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::optional<std::string> sent_tag;
  } cases[] = {
      {"a dangling link as the lock",
       [&] { fs::create_symlink(outside / "lock", data_ / ".launcher.lock"); }, "\"v1\""},
      {"a named pipe as the lock",
       [&] { ASSERT_EQ(::mkfifo((data_ / ".launcher.lock").c_str(), 0600), 0); }, "\"v1\""},
      {"a link to the null device as the lock",
       [&] { fs::create_symlink("/dev/null", data_ / ".launcher.lock"); }, "\"v1\""},
      {"a link to a file outside as the tag",
       [&] {
         fs::remove(etag_file());
         fs::create_symlink(outside / "tag", etag_file());
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(outside);
    fs::create_directories(data_);
    fs::create_directories(outside);
    write_text(outside / "tag", "\"v1\"");
    write_text(jar(), "old jar");
    write_text(etag_file(), "\"v1\"");
    c.plant();
    {
      std::lock_guard lock(host_.mutex);
      host_.status = 200;
      host_.etag = "\"v2\"";
      host_.body = kNewJar;
    }
    auto result = update_launcher_jar(data_, env_);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(read_text(jar()), kNewJar);
    {
      std::lock_guard lock(host_.mutex);
      EXPECT_EQ(host_.if_none_match, c.sent_tag);
    }
    EXPECT_FALSE(fs::exists(outside / "lock"));
    EXPECT_EQ(read_text(outside / "tag"), "\"v1\"");
  }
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
