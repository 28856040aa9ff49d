#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/runtime_download.h"
#include "support/loopback_server.h"
#include "support/os_error_text.h"
#include "support/recorder.h"
#include "support/server_helpers.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tervold::download {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::uint64_t kReleaseSize = 117540219;
constexpr size_t kChunk = 8192;
constexpr size_t kChunks = 12;
constexpr auto kChunkPause = 60ms;

std::string random_bytes(size_t n, unsigned seed = 99) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class RuntimeDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get(R"(/sized/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(body_.substr(0, std::stoul(req.matches[1])), "application/octet-stream");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("not the archive", "text/plain");
    });
    s.Get("/redirected", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/sized/1000", 302);
    });
    s.Get("/chunks", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= kChunks * kChunk) {
                                           sink.done();
                                           return true;
                                         }
                                         if (offset > 0) std::this_thread::sleep_for(kChunkPause);
                                         return sink.write(body_.data() + offset, kChunk);
                                       });
    });
    s.Get("/broken", [this](const httplib::Request&, httplib::Response& res) {
      // Announces 100000 bytes, sends 30000 and hangs up.
      res.set_content_provider(100000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body_.data(), 30000);
                                 return false;
                               });
    });
    s.Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body_.data(), 10000);
                                 gate_.wait();
                                 return false;
                               });
    });
    server_.start();
  }

  void TearDown() override {
    gate_.release();
    server_.stop();
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  Result<void> download(const std::string& u, std::optional<std::uint64_t> total = kReleaseSize) {
    return download_runtime_archive(u, archive_, total, reports_.progress(), env_);
  }

  // Each progress report of the download, and when it came.
  std::vector<testing::ProgressRecorder::Stamped> events() { return reports_.stamped(); }

  const std::string body_ = random_bytes(kChunks * kChunk + 1024 * 1024);
  TempDir dir_;
  const std::filesystem::path archive_ = dir_ / "bellsoft-jre25+37-linux-amd64-full.tar.gz";
  config::Env env_ = testing::test_env(dir_ / "data").http_timeout(300ms);
  LoopbackServer server_;
  Gate gate_;
  testing::ProgressRecorder reports_;
};

TEST_F(RuntimeDownloadTest, ReportsFirstChunkThenAtMostEvery301Ms) {
  // Given chunks 60 ms apart over about 700 ms: the first chunk is reported at
  // once, later ones only when 301 ms have passed since the last report.
  ASSERT_TRUE(download(url("/chunks")).ok());
  EXPECT_TRUE(read_text(archive_) == body_.substr(0, kChunks * kChunk));

  auto got = events();
  ASSERT_GE(got.size(), 2u);
  EXPECT_GT(got[0].entry.done, 0u);
  EXPECT_LE(got[0].entry.done, kChunk);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].entry.total, kReleaseSize);
    if (i == 0) continue;
    EXPECT_GT(got[i].entry.done, got[i - 1].entry.done);
    EXPECT_GE(got[i].at - got[i - 1].at, 301ms);
  }
  // Nothing is sent for the end, so the last report may fall short of the body.
  EXPECT_LE(got.back().entry.done, kChunks * kChunk);
}

TEST_F(RuntimeDownloadTest, WritesTheBodyAndPassesTotalThrough) {
  struct Case {
    size_t body;
    std::uint64_t total;
  };
  // Shorter, longer and far longer than total: nothing is compared with it.
  const Case cases[] = {{5000, kReleaseSize}, {20000, 100}, {1024 * 1024 + 3, 1024 * 1024 + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reports_.clear();
    auto result = download(url("/sized/" + std::to_string(c.body)), c.total);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(read_text(archive_) == body_.substr(0, c.body));
    auto got = events();
    ASSERT_FALSE(got.empty());
    // The first chunk is reported, however the body happened to be split.
    EXPECT_GT(got.front().entry.done, 0u);
    EXPECT_LE(got.front().entry.done, std::min(c.body, kChunk));
    for (const auto& e : got) EXPECT_EQ(e.entry.total, c.total);
  }
}

TEST_F(RuntimeDownloadTest, OnlyAnUnknownSizeTakesTheAnnouncedLength) {
  // A release without a size reports the server's Content-Length, or 0 for a
  // body without one (chunked); a release whose size is 0 reports 0.
  struct Case {
    std::string path;
    std::optional<std::uint64_t> size;
    std::uint64_t expected_total;
  } cases[] = {
      {"/sized/20000", std::nullopt, 20000},
      {"/chunks", std::nullopt, 0},
      {"/sized/20000", 0, 0},
      {"/sized/20000", 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " size " + (c.size ? std::to_string(*c.size) : "unknown"));
    reports_.clear();
    ASSERT_TRUE(download(url(c.path), c.size).ok());
    auto got = events();
    ASSERT_FALSE(got.empty());
    for (const auto& e : got) EXPECT_EQ(e.entry.total, c.expected_total);
  }
}

TEST_F(RuntimeDownloadTest, EmptyBodyGivesEmptyFileAndNoEvent) {
  write_text(archive_, "an older, longer archive");
  ASSERT_TRUE(download(url("/sized/0")).ok());
  EXPECT_TRUE(std::filesystem::exists(archive_));
  EXPECT_EQ(std::filesystem::file_size(archive_), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(RuntimeDownloadTest, FollowsRedirects) {
  ASSERT_TRUE(download(url("/redirected")).ok());
  EXPECT_TRUE(read_text(archive_) == body_.substr(0, 1000));
}

TEST_F(RuntimeDownloadTest, FailingStatusLeavesTheFileAlone) {
  for (int status : {404, 503}) {
    SCOPED_TRACE(status);
    write_text(archive_, "kept");
    const std::string u = url("/status/" + std::to_string(status));
    auto result = download(u);
    ASSERT_FALSE(result.ok());
    const std::string kind = status == 404 ? "HTTP status client error (404 Not Found)"
                                           : "HTTP status server error (503 Service Unavailable)";
    EXPECT_EQ(result.error().message, kind + " for url (" + u + ")");
    EXPECT_EQ(read_text(archive_), "kept");
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(RuntimeDownloadTest, BodyFailureLeavesThePartialFile) {
  // Given an older, longer file: it is truncated, and what arrived before the
  // failure stays.
  struct Case {
    std::string_view path;
    size_t arrived;
  };
  for (const Case c : {Case{"/broken", 30000}, Case{"/stalled", 10000}}) {
    SCOPED_TRACE(c.path);
    write_text(archive_, std::string(200000, 'x'));
    const std::string u = url(c.path);
    auto result = download(u);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "request or response body error for url (" + u + ")");
    EXPECT_TRUE(read_text(archive_) == body_.substr(0, c.arrived));
  }
}

TEST_F(RuntimeDownloadTest, NoConnectionCreatesNoFile) {
  testing::RefusingPort refusing;
  const std::string u = refusing.base_url() + "/archive.zip";
  auto result = download(u);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "error sending request for url (" + u + ")");
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

// Given an archive name that is another name of one of the data directory's
// own files (a hard link here; a short 8.3 name on Windows), the download
// fails before anything is written, and the file keeps its content.
TEST_F(RuntimeDownloadTest, AnArchiveNameThatLeadsToOneOfOurFilesIsRefused) {
  for (const char* own : {"Launcher.jar", "prestarter-config.json", ".launcher-etag"}) {
    SCOPED_TRACE(own);
    std::filesystem::remove(archive_);
    write_text(dir_ / own, "ours");
    std::filesystem::create_hard_link(dir_ / own, archive_);
    auto result = download(url("/sized/1000"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              archive_.string() + " is the same file as " + (dir_ / own).string());
    EXPECT_EQ(read_text(dir_ / own), "ours");
    EXPECT_TRUE(events().empty());
  }
  // Any other file of that name is written over as always.
  std::filesystem::remove(archive_);
  write_text(archive_, "an older archive");
  ASSERT_TRUE(download(url("/sized/1000")).ok());
  EXPECT_EQ(read_text(archive_), body_.substr(0, 1000));
}

TEST_F(RuntimeDownloadTest, FileThatCannotBeCreatedIsTheSystemsError) {
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  std::filesystem::create_directory(dir_ / "a-directory");
#ifdef _WIN32
  // The system's words differ between Windows and Wine; the codes do not:
  // ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED.
  const Case cases[] = {
      {dir_ / "missing" / "archive.zip", " (os error 3)"},
      {dir_ / "a-directory", " (os error 5)"},
  };
#else
  const Case cases[] = {
      {dir_ / "missing" / "archive.zip",
       testing::os_error_text(std::errc::no_such_file_or_directory)},
      {dir_ / "a-directory", testing::os_error_text(std::errc::is_a_directory)},
  };
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = download_runtime_archive(url("/sized/100"), c.path, kReleaseSize, {}, env_);
    ASSERT_FALSE(result.ok());
#ifdef _WIN32
    EXPECT_TRUE(result.error().message.ends_with(c.message) &&
                result.error().message.size() > c.message.size())
        << result.error().message;
#else
    EXPECT_EQ(result.error().message, c.message);
#endif
  }
}

}  // namespace
}  // namespace tervold::download
