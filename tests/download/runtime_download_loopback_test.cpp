/*
 * Runs download_runtime_archive against HTTP servers on the local machine and checks the returned
 * result, the bytes left on disk and the progress reports. The first fixture serves fixed routes
 * cut from one random body and sends its download() calls through one recorder, so a test that
 * loops over cases clears the recorder wherever it reads the reports of a success. The second
 * fixture is driven by a table: each case gets its own host, directory and recorder, and check()
 * compares the requests the host saw with the bytes each attempt should have added. Timeouts and
 * retry waits are shortened to a few hundred milliseconds for these runs, and a last test pins the
 * real retry schedule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/runtime_download.h"
#include "support/digest.h"
#include "support/flaky_file_server.h"
#include "support/loopback_server.h"
#include "support/os_error_text.h"
#include "support/recorder.h"
#include "support/server_helpers.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tervold::download {
namespace {

using namespace std::chrono_literals;
using testing::FlakyFileServer;
using testing::Gate;
using testing::LoopbackServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Far larger than any body served here, so a successful download with this total shows that it is
// only reported and not held against the bytes received.
constexpr std::uint64_t kReleaseSize = 117540219;
constexpr size_t kChunk = 8192;
constexpr size_t kChunks = 12;
// Well below the 300 ms HTTP timeout, so no pause ends the transfer. The 11 pauses between 12
// chunks still add up to 660 ms, which leaves room for a second progress report.
constexpr auto kChunkPause = 60ms;

// The generator is seeded with a fixed number, so the same size and seed give the same bytes on
// every run. Random content makes a lost, repeated or misplaced stretch visible in a plain
// comparison, which a body of equal bytes would hide.
std::string random_bytes(size_t n, unsigned seed = 99) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// GoogleTest builds a new fixture for each test, so the server, directory and recorder start empty
// there. Cases looped over inside one test share all three.
class RuntimeDownloadTest : public ::testing::Test {
 protected:
  // The routes are registered before the server starts, so no request can meet a half-filled
  // table. The handlers capture this, so the fixture must outlive the running server, which
  // TearDown() stops.
  void SetUp() override {
    auto& s = server_.server();
    s.Get(R"(/sized/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // substr() cuts a count that is too large down to what is there, so a request beyond the end
      // of body_ would quietly get a shorter answer. The largest one used is 1048579 bytes, and
      // body_ holds 1146880.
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
                                         // The provider is called again after each write, with
                                         // offset at 0, 8192, 16384 and so on. At 98304 all 12
                                         // chunks are out and done() closes the chunked body
                                         // properly.
                                         if (offset >= kChunks * kChunk) {
                                           sink.done();
                                           return true;
                                         }
                                         // The first chunk goes out without a pause, so only the
                                         // later ones are spaced.
                                         if (offset > 0) std::this_thread::sleep_for(kChunkPause);
                                         return sink.write(body_.data() + offset, kChunk);
                                       });
    });
    s.Get("/broken", [this](const httplib::Request&, httplib::Response& res) {
      // Announces 100000 bytes, sends 30000 and hangs up.
      res.set_content_provider(100000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call sends all there is to send. The next one returns
                                 // false, which makes the server drop the connection with 70000
                                 // announced bytes still owed.
                                 if (offset == 0) return sink.write(body_.data(), 30000);
                                 return false;
                               });
    });
    s.Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body_.data(), 10000);
                                 // Holds the connection open and silent until TearDown() releases
                                 // the gate, so it is the client's 300 ms timeout that ends the
                                 // transfer.
                                 gate_.wait();
                                 return false;
                               });
    });
    server_.start();
  }

  void TearDown() override {
    // A /stalled handler may still be blocked on the gate. Releasing it first lets that handler
    // return; stopping the server first could wait on it.
    gate_.release();
    server_.stop();
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  Result<void> download(const std::string& u, std::optional<std::uint64_t> total = kReleaseSize,
                        const std::optional<std::string>& sha1 = std::nullopt) {
    // Reports pile up in reports_ over all calls made within a test, until clear() is called.
    return download_runtime_archive(u, archive_, total, sha1, reports_.progress(), env_);
  }

  // Each progress report of the download, and when it came.
  std::vector<testing::ProgressRecorder::Stamped> events() { return reports_.stamped(); }

  // 98304 bytes for /chunks plus 1 MiB, which also covers the longest /sized body of 1 MiB and 3
  // bytes.
  const std::string body_ = random_bytes(kChunks * kChunk + 1024 * 1024);
  // Must stay ahead of archive_ and env_: members are initialized in the order they are declared,
  // and both build their paths from dir_.
  TempDir dir_;
  const std::filesystem::path archive_ = dir_ / "bellsoft-jre25+37-linux-amd64-full.tar.gz";
  // Long enough to sit out the 60 ms between chunks, short enough that a stalled body fails
  // quickly.
  config::Env env_ = testing::test_env(dir_ / "data").http_timeout(300ms);
  LoopbackServer server_;
  Gate gate_;
  testing::ProgressRecorder reports_;
};

TEST_F(RuntimeDownloadTest, ReportsFirstChunkThenAtMostEvery301Ms) {
  // Given chunks 60 ms apart over about 700 ms: the first chunk is reported at
  // once, later ones only when 301 ms have passed since the last report.
  ASSERT_TRUE(download(url("/chunks")).ok());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on a mismatch.
  EXPECT_TRUE(read_text(archive_) == body_.substr(0, kChunks * kChunk));

  auto got = events();
  // The chunks keep coming for about 660 ms, so at least one more report falls due after the
  // first. This also guards the indexing below.
  ASSERT_GE(got.size(), 2u);
  EXPECT_GT(got[0].entry.done, 0u);
  // The second chunk is sent 60 ms later, so the first report can't cover more than one chunk.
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
  // The last body is 128 full chunks of 8192 bytes and 3 bytes more, so a tail shorter than a
  // chunk has to reach the disk too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Without this, front() would still be the first report of the case before.
    reports_.clear();
    auto result = download(url("/sized/" + std::to_string(c.body)), c.total);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(read_text(archive_) == body_.substr(0, c.body));
    auto got = events();
    ASSERT_FALSE(got.empty());
    // The first chunk is reported, however the body happened to be split.
    EXPECT_GT(got.front().entry.done, 0u);
    // Holds even for a body sent in one go: for 20000 bytes the first report is at most 8192, for
    // 5000 bytes at most 5000.
    EXPECT_LE(got.front().entry.done, std::min(c.body, kChunk));
    for (const auto& e : got) EXPECT_EQ(e.entry.total, c.total);
  }
}

TEST_F(RuntimeDownloadTest, OnlyAnUnknownSizeTakesTheAnnouncedLength) {
  // A release without a size reports the server's Content-Length, or 0 for a
  // body without one (chunked); a release whose size is 0 reports 0.
  struct Case {
    std::string path;
    // Empty means that the release gives no size, which is not the same as a size of 0: only the
    // empty value lets the announced length stand in.
    std::optional<std::uint64_t> size;
    std::uint64_t expected_total;
  } cases[] = {
      {"/sized/20000", std::nullopt, 20000},
      {"/chunks", std::nullopt, 0},
      {"/sized/20000", 0, 0},
      {"/sized/20000", 7, 7},
  };
  for (const auto& c : cases) {
    // Tests whether a size is present, not whether it is nonzero, so a size of 0 is traced as "0"
    // and not as "unknown".
    SCOPED_TRACE(c.path + " size " + (c.size ? std::to_string(*c.size) : "unknown"));
    reports_.clear();
    ASSERT_TRUE(download(url(c.path), c.size).ok());
    auto got = events();
    ASSERT_FALSE(got.empty());
    for (const auto& e : got) EXPECT_EQ(e.entry.total, c.expected_total);
  }
}

TEST_F(RuntimeDownloadTest, EmptyBodyGivesEmptyFileAndNoEvent) {
  // No byte arrives to overwrite the old content, so the file ends up empty only if opening it
  // truncates it.
  write_text(archive_, "an older, longer archive");
  ASSERT_TRUE(download(url("/sized/0")).ok());
  EXPECT_TRUE(std::filesystem::exists(archive_));
  EXPECT_EQ(std::filesystem::file_size(archive_), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(RuntimeDownloadTest, FollowsRedirects) {
  // The 302 points to /sized/1000, so the 1000 bytes can only come from the second request. The
  // text of the redirect answer itself must not reach the file.
  ASSERT_TRUE(download(url("/redirected")).ok());
  EXPECT_TRUE(read_text(archive_) == body_.substr(0, 1000));
}

TEST_F(RuntimeDownloadTest, ChecksumIsCheckedOnceTheFileIsComplete) {
  // Given the published SHA-1 of the body: right in either case, the file is
  // kept and the download succeeds; wrong by one digit, it fails naming the
  // file, after the whole body was written, which stays for inspection.
  constexpr size_t kBody = 100000;
  const std::string right = testing::sha1_hex(body_.substr(0, kBody));
  std::string upper = right;
  // toupper() is defined only for values that fit an unsigned char, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string off_by_one = right;
  // Swaps one digit for another valid one: '0' becomes '1' and anything else becomes '0'. The
  // result surely differs but keeps the length and form of a checksum, so only the comparison can
  // turn it down.
  off_by_one[17] = off_by_one[17] == '0' ? '1' : '0';
  struct Case {
    std::string name, path, sha1;
    bool ok;
  };
  // The last case hashes a stretch of the same length shifted by one byte, so its checksum is well
  // formed but belongs to other content. The chunked case shows that the check doesn't depend on
  // an announced length.
  const Case cases[] = {
      {"right", "/sized/100000", right, true},
      {"right in upper case", "/sized/100000", upper, true},
      {"right, chunked", "/chunks", testing::sha1_hex(body_.substr(0, kChunks * kChunk)), true},
      {"one digit off", "/sized/100000", off_by_one, false},
      {"the checksum of another body", "/sized/100000", testing::sha1_hex(body_.substr(1, kBody)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, so that the content found afterwards can't be left over from the
    // case before.
    write_text(archive_, "an older archive");
    auto result = download(url(c.path), kReleaseSize, c.sha1);
    // What the server sent in full: 98304 bytes for /chunks, 100000 for the others. It gives both
    // the expected file and the "received" checksum in the message.
    const std::string arrived =
        c.path == "/chunks" ? body_.substr(0, kChunks * kChunk) : body_.substr(0, kBody);
    if (c.ok) {
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message,
                "the downloaded archive bellsoft-jre25+37-linux-amd64-full.tar.gz does not match "
                "its published checksum (SHA-1 " +
                    c.sha1 + " expected, " + testing::sha1_hex(arrived) + " received)");
    }
    EXPECT_TRUE(read_text(archive_) == arrived);
  }
}

// A body without bytes is still checked: the matching checksum passes and another one fails, so
// the check may not be skipped because nothing was written.
TEST_F(RuntimeDownloadTest, EmptyBodyHasTheChecksumOfNothing) {
  EXPECT_TRUE(download(url("/sized/0"), 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709").ok());
  auto result = download(url("/sized/0"), 0, std::string(40, '0'));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("does not match its published checksum"),
            std::string::npos);
}

// The file may be opened only once the status is known to be good, since opening it truncates it.
// The text sent with the failing status must neither be written nor reported.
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
    // Longer than either partial body, so any old content that was not truncated shows up as a
    // tail of x.
    write_text(archive_, std::string(200000, 'x'));
    const std::string u = url(c.path);
    auto result = download(u);
    ASSERT_FALSE(result.ok());
    // A connection that drops and a read that times out give the same message, so callers can't
    // tell the two apart by it.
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
  // The file is created only after an answer has come, so a failed connection leaves nothing
  // behind to clean up.
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

// Given an archive name that is another name of one of the data directory's
// own files (a hard link here; a short 8.3 name on Windows), the download
// fails before anything is written, and the file keeps its content.
TEST_F(RuntimeDownloadTest, AnArchiveNameThatLeadsToOneOfOurFilesIsRefused) {
  for (const char* own : {"Launcher.jar", "prestarter-config.json", ".launcher-etag"}) {
    SCOPED_TRACE(own);
    // create_hard_link() fails if the new name exists, and the link of the previous round is still
    // there.
    std::filesystem::remove(archive_);
    write_text(dir_ / own, "ours");
    std::filesystem::create_hard_link(dir_ / own, archive_);
    auto result = download(url("/sized/1000"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              archive_.string() + " is the same file as " + (dir_ / own).string());
    // Read under its own name: both names lead to the same content, so truncating or writing
    // through archive_ would show here.
    EXPECT_EQ(read_text(dir_ / own), "ours");
    EXPECT_TRUE(events().empty());
  }
  // Any other file of that name is written over as always.
  std::filesystem::remove(archive_);
  // The last link has just been removed, so this makes a separate file. Written through the link,
  // it would change .launcher-etag instead, and the download would be refused again.
  write_text(archive_, "an older archive");
  ASSERT_TRUE(download(url("/sized/1000")).ok());
  EXPECT_EQ(read_text(archive_), body_.substr(0, 1000));
}

TEST_F(RuntimeDownloadTest, FileThatCannotBeCreatedIsTheSystemsError) {
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  // Opening a directory for writing fails even though the path exists, which gives a different
  // error from a missing parent directory.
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
    // Calls the function directly because download() is tied to archive_. The empty progress
    // argument shows that a caller may do without reports.
    auto result =
        download_runtime_archive(url("/sized/100"), c.path, kReleaseSize, std::nullopt, {}, env_);
    ASSERT_FALSE(result.ok());
#ifdef _WIN32
    // The size comparison makes sure that some words of the system come before the code.
    EXPECT_TRUE(result.error().message.ends_with(c.message) &&
                result.error().message.size() > c.message.size())
        << result.error().message;
#else
    EXPECT_EQ(result.error().message, c.message);
#endif
  }
}

// Downloads through a host that breaks its answers on cue. Each case gives the
// host's answers in turn and what the download must make of them: one span of
// bytes on disk per request (where the attempt began and ended, and the total
// its reports carry), what each request asked for, and the file at the end.
class RuntimeDownloadResumeTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kLength = 200000;
  static constexpr std::uint64_t kHalf = kLength / 2;
  // Lies between kHalf and kLength: the replacement file is longer than the part already on disk
  // but shorter than the first version, so old bytes left in place would be noticed.
  static constexpr std::uint64_t kOtherLength = 150000;
  static constexpr const char* kTag = "\"v1\"";
  static constexpr const char* kDate = "Wed, 21 Oct 2015 07:28:00 GMT";
  // Longer than the 301 ms between progress reports, so that each attempt's
  // first chunk is reported.
  static constexpr auto kWait = 310ms;

  using Answer = FlakyFileServer::Answer;
  using File = FlakyFileServer::File;
  using Wrong = FlakyFileServer::Wrong;

  // Bytes on disk when an attempt began and when it ended, and the total
  // its reports carry.
  struct Span {
    // An attempt that adds nothing has from equal to to, and one that starts over has from 0. A
    // total of 0 stands for a length that was not known yet.
    std::uint64_t from, to, total;
  };

  // The cases name their fields, and C++ requires such initializers to follow the order of
  // declaration. Moving a field here can therefore break the table below.
  struct Case {
    std::string name{};
    // May be shorter than attempts, in which case the last answer is repeated: two answers serve
    // four requests in the cases that fail on every attempt.
    std::vector<Answer> answers{};
    std::vector<Span> attempts{};
    // Range and If-Range of each request in turn, "" for none.
    std::vector<std::pair<std::string, std::string>> asked{};
    // The file at the end: that many bytes of that version, or none at all
    // when no answer was worth keeping.
    size_t version = 0;
    std::uint64_t size = kLength;
    // False only where the first answer already failed, since no file is opened then.
    bool created = true;
    // The failure, with URL for the address; "" for success.
    std::string failure{};
    // The versions the host serves.
    std::vector<File> files = {{random_bytes(kLength, 1), kTag, kDate}};
    // The release's size; the announced length stands in when there is none.
    std::optional<std::uint64_t> release_size = kLength;
    // waits[k - 1] lies between request k - 1 and request k, so three waits allow four requests at
    // most.
    std::vector<std::chrono::milliseconds> waits = {kWait, kWait, kWait};
  };

  // The headers of a resume request: rest(100000) gives "bytes=100000-" with the tag "v1". The
  // validator lets the host send the rest only if the file is still the same one.
  static std::pair<std::string, std::string> rest(std::uint64_t from,
                                                  std::string validator = kTag) {
    return {"bytes=" + std::to_string(from) + "-", std::move(validator)};
  }
  static std::pair<std::string, std::string> whole() { return {"", ""}; }

  void check(const Case& c, bool with_checksum) {
    SCOPED_TRACE(c.name + (with_checksum ? ", with its checksum" : ""));
    TempDir dir;
    const auto archive = dir / "runtime.tar.gz";
    testing::ProgressRecorder reports;
    FlakyFileServer host(c.files);
    host.script(c.answers);
    const config::Env env =
        testing::test_env(dir / "data").http_timeout(300ms).download_retry_waits(c.waits);

    const std::string url = host.url();
    // With the checksum of the version the file ends with, the hash must
    // have followed every splice and every start from 0 for the case to
    // end as it does without one.
    std::optional<std::string> sha1;
    // Always the checksum of the complete body. Where a case expects a failure, its own message
    // must still come out and not one about the checksum.
    if (with_checksum) sha1 = testing::sha1_hex(c.files[c.version].body);
    auto result =
        download_runtime_archive(url, archive, c.release_size, sha1, reports.progress(), env);
    if (c.failure.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else {
      ASSERT_FALSE(result.ok());
      std::string expected = c.failure;
      // A failure text has to contain URL in capitals; otherwise find() returns npos and replace()
      // throws.
      expected.replace(expected.find("URL"), 3, url);
      EXPECT_EQ(result.error().message, expected);
    }
    const std::string& body = c.files[c.version].body;
    ASSERT_EQ(std::filesystem::exists(archive), c.created);
    if (c.created) {
      EXPECT_TRUE(read_text(archive) == body.substr(0, c.size))
          << "the file holds " << std::filesystem::file_size(archive) << " bytes";
    }

    const auto requests = host.requests();
    // Both sizes are asserted first because the loops below index all three lists with the same k.
    ASSERT_EQ(requests.size(), c.attempts.size());
    ASSERT_EQ(c.asked.size(), c.attempts.size());
    for (size_t k = 0; k < requests.size(); ++k) {
      SCOPED_TRACE("request " + std::to_string(k));
      EXPECT_EQ(requests[k].range, c.asked[k].first);
      EXPECT_EQ(requests[k].if_range, c.asked[k].second);
      // Each wait is sat out in full between an answer's end and the next
      // request.
      if (k > 0) {
        // Measured from the moment the previous answer ended, so time spent on a slow or stalled
        // answer doesn't count towards the wait.
        EXPECT_GE(requests[k].arrived - requests[k - 1].ended, c.waits[k - 1]);
      }
    }

    // The reports of each attempt lie between its request and the next.
    const auto got = reports.stamped();
    // Runs through the reports once for all attempts together: each attempt takes those that came
    // before the next request arrived, and the last one takes what remains.
    size_t e = 0;
    EXPECT_TRUE(got.empty() || got.front().at >= requests.front().arrived);
    for (size_t k = 0; k < requests.size(); ++k) {
      SCOPED_TRACE("attempt " + std::to_string(k));
      const Span& span = c.attempts[k];
      std::vector<std::uint64_t> done;
      for (; e < got.size() && (k + 1 == requests.size() || got[e].at < requests[k + 1].arrived);
           ++e) {
        EXPECT_EQ(got[e].entry.total, span.total);
        done.push_back(got[e].entry.done);
      }
      // Answers that were turned down, such as a 503 or an unusable 206, must leave no report at
      // all.
      if (span.to == span.from) {
        EXPECT_TRUE(done.empty());
        continue;
      }
      // The first chunk is reported: the count goes on from where the
      // attempt began, and only rises within it.
      ASSERT_FALSE(done.empty());
      // For an attempt that resumes at 100000, the first count lies between 100001 and 108192. A
      // count that began again from 0 would fail here.
      EXPECT_GT(done.front(), span.from);
      EXPECT_LE(done.front(), span.from + kChunk);
      // With less_equal the check also fails on two equal neighbours, so the counts must rise
      // strictly: 8192, 8192 is rejected.
      EXPECT_TRUE(std::is_sorted(done.begin(), done.end(), std::less_equal<>()));
      // The end itself need not be reported. Where the host sends more than the whole, this also
      // keeps the counts from passing the announced length.
      EXPECT_LE(done.back(), span.to);
    }
  }
};

// Once some bytes are on disk, a cut, a stall, a missing head, a 503 or an unusable 206 is tried
// again, up to three times. A 404 on a resume ends the download at once, and so does a first
// request that brought no byte.
TEST_F(RuntimeDownloadResumeTest, PicksUpWhereTheTransferBroke) {
  const std::string body_error = "request or response body error for url (URL)";
  // Such a 206 uses up an attempt but writes nothing, so the next request asks for the same
  // offset. The message comes out only when the last attempt gets one too.
  const std::string unexpected_206 =
      "unexpected answer to a resumed download (206 Partial Content) for url (URL)";
  // Bytes that arrive in order are kept even if the range ends early. That case goes from 0 to
  // 100000, on to 199000, and then asks for "bytes=199000-" to get the last 1000.
  const std::uint64_t L = kLength, H = kHalf;
  // The rest is asked for only if the host takes ranges and gave a strong ETag or, with no ETag at
  // all, a date. A weak ETag rules it out even with a date beside it, and the next request is a
  // plain one from 0. A 200 to a resume request also starts the file over. Without a release size
  // the reported total follows the answers: 200000 then 150000 for the changed file, 0 then 200000
  // for the chunked one.
  const Case cases[] = {
      {.name = "reset after half, then the rest",
       .answers = {{.cut_at = H}, {}},
       .attempts = {{0, H, L}, {H, L, L}},
       .asked = {whole(), rest(H)}},
      {.name = "a 206 that starts elsewhere, then the rest",
       .answers = {{.cut_at = H}, {.wrong = Wrong::kFromZero}, {}},
       .attempts = {{0, H, L}, {H, H, L}, {H, L, L}},
       .asked = {whole(), rest(H), rest(H)}},
      {.name = "a 206 that starts elsewhere on every attempt",
       .answers = {{.cut_at = H}, {.wrong = Wrong::kFromZero}},
       .attempts = {{0, H, L}, {H, H, L}, {H, H, L}, {H, H, L}},
       .asked = {whole(), rest(H), rest(H), rest(H)},
       .size = H,
       .failure = unexpected_206},
      {.name = "a 206 of a longer whole, then the rest",
       .answers = {{.cut_at = H}, {.wrong = Wrong::kOtherTotal}, {}},
       .attempts = {{0, H, L}, {H, H, L}, {H, L, L}},
       .asked = {whole(), rest(H), rest(H)}},
      {.name = "a 206 of one byte on every attempt",
       .answers = {{.cut_at = H}, {.wrong = Wrong::kOneByte}},
       .attempts = {{0, H, L}, {H, H, L}, {H, H, L}, {H, H, L}},
       .asked = {whole(), rest(H), rest(H), rest(H)},
       .size = H,
       .failure = unexpected_206},
      {.name = "a 206 that ends in order but short, then the rest",
       .answers = {{.cut_at = H}, {.wrong = Wrong::kEndsEarly}, {}},
       .attempts = {{0, H, L}, {H, L - 1000, L}, {L - 1000, L, L}},
       .asked = {whole(), rest(H), rest(L - 1000)}},
      {.name = "a 206 that runs past the whole",
       .answers = {{.cut_at = H}, {.wrong = Wrong::kRunsLong}},
       .attempts = {{0, H, L}, {H, L, L}},
       .asked = {whole(), rest(H)},
       .failure = "the download is longer than the 200000 bytes announced for url (URL)"},
      {.name = "a 200 to the resume request starts over",
       .answers = {{.cut_at = H}, {.ranges = false}},
       .attempts = {{0, H, L}, {0, L, L}},
       .asked = {whole(), rest(H)}},
      {.name = "the ETag changed between attempts: the whole new file",
       .answers = {{.cut_at = H}, {.file = 1}},
       .attempts = {{0, H, L}, {0, kOtherLength, kOtherLength}},
       .asked = {whole(), rest(H)},
       .version = 1,
       .size = kOtherLength,
       .files = {{random_bytes(L, 1), kTag, kDate},
                 {random_bytes(kOtherLength, 2), "\"v2\"", kDate}},
       .release_size = std::nullopt},
      {.name = "a host without ranges or validators: the whole again",
       .answers = {{.ranges = false, .cut_at = H}, {.ranges = false}},
       .attempts = {{0, H, L}, {0, L, L}},
       .asked = {whole(), whole()},
       .files = {{random_bytes(L, 1), "", ""}}},
      {.name = "ranges refused with a tag: the whole again",
       .answers = {{.ranges = false, .cut_at = H}, {}},
       .attempts = {{0, H, L}, {0, L, L}},
       .asked = {whole(), whole()}},
      {.name = "no ETag: the Last-Modified date checks the rest",
       .answers = {{.cut_at = H}, {}},
       .attempts = {{0, H, L}, {H, L, L}},
       .asked = {whole(), rest(H, kDate)},
       .files = {{random_bytes(L, 1), "", kDate}}},
      {.name = "a weak ETag checks nothing: the whole again",
       .answers = {{.cut_at = H}, {}},
       .attempts = {{0, H, L}, {0, L, L}},
       .asked = {whole(), whole()},
       .files = {{random_bytes(L, 1), "W/\"v1\"", kDate}}},
      {.name = "a cut on every attempt",
       .answers =
           {{.cut_at = H}, {.cut_at = H + 10000}, {.cut_at = H + 20000}, {.cut_at = H + 30000}},
       .attempts =
           {{0, H, L}, {H, H + 10000, L}, {H + 10000, H + 20000, L}, {H + 20000, H + 30000, L}},
       .asked = {whole(), rest(H), rest(H + 10000), rest(H + 20000)},
       .size = H + 30000,
       .failure = body_error,
       .waits = {kWait, 2 * kWait, 4 * kWait}},
      {.name = "a chunked body cut short, then the rest",
       .answers = {{.cut_at = H, .chunked = true}, {.chunked = true}},
       .attempts = {{0, H, 0}, {H, L, L}},
       .asked = {whole(), rest(H)},
       .release_size = std::nullopt},
      {.name = "a read that stalls, then the rest",
       .answers = {{.cut_at = H, .stall = true}, {}},
       .attempts = {{0, H, L}, {H, L, L}},
       .asked = {whole(), rest(H)}},
      {.name = "no head in time on a resume, then the rest",
       .answers = {{.cut_at = H}, {.stall_head = true}, {}},
       .attempts = {{0, H, L}, {H, H, L}, {H, L, L}},
       .asked = {whole(), rest(H), rest(H)}},
      {.name = "a 503 on a resume, then the rest",
       .answers = {{.cut_at = H}, {.status = 503}, {}},
       .attempts = {{0, H, L}, {H, H, L}, {H, L, L}},
       .asked = {whole(), rest(H), rest(H)}},
      {.name = "a 503 on every resume",
       .answers = {{.cut_at = H}, {.status = 503}},
       .attempts = {{0, H, L}, {H, H, L}, {H, H, L}, {H, H, L}},
       .asked = {whole(), rest(H), rest(H), rest(H)},
       .size = H,
       .failure = "HTTP status server error (503 Service Unavailable) for url (URL)"},
      {.name = "a 404 on the resume ends the download",
       .answers = {{.cut_at = H}, {.status = 404}},
       .attempts = {{0, H, L}, {H, H, L}},
       .asked = {whole(), rest(H)},
       .size = H,
       .failure = "HTTP status client error (404 Not Found) for url (URL)"},
      {.name = "a cut before the first byte is not tried again",
       .answers = {{.cut_at = 0}},
       .attempts = {{0, 0, L}},
       .asked = {whole()},
       .size = 0,
       .failure = body_error},
      {.name = "a 503 on the first request is not tried again",
       .answers = {{.status = 503}},
       .attempts = {{0, 0, L}},
       .asked = {whole()},
       .size = 0,
       .created = false,
       .failure = "HTTP status server error (503 Service Unavailable) for url (URL)"},
  };
  // A failed ASSERT in check() leaves only that call, so the remaining cases still run.
  for (const auto& c : cases) {
    check(c, /*with_checksum=*/false);
    check(c, /*with_checksum=*/true);
  }
}

TEST_F(RuntimeDownloadResumeTest, FollowsRedirectsAnewOnEachAttempt) {
  TempDir dir;
  const std::string body = random_bytes(kLength, 3);
  FlakyFileServer host({{body, kTag, kDate}});
  // Two answers serve four requests: the redirects take none from the script, so the cut and the
  // remainder both fall on the file itself.
  host.script({{.cut_at = kHalf}, {}});
  const config::Env env = testing::test_env(dir / "data").http_timeout(300ms);
  const std::string url = host.url("/redirect/archive.tar.gz");
  auto result =
      download_runtime_archive(url, dir / "runtime.tar.gz", kLength, std::nullopt, {}, env);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(read_text(dir / "runtime.tar.gz") == body);
  std::vector<std::string> paths, ranges;
  for (const auto& r : host.requests()) {
    paths.push_back(r.path);
    ranges.push_back(r.range);
  }
  // The retry goes back to the address the caller gave and not to the one the redirect led to, so
  // a target that has changed in the meantime would be picked up.
  EXPECT_EQ(paths, (std::vector<std::string>{"/redirect/archive.tar.gz", "/archive.tar.gz",
                                             "/redirect/archive.tar.gz", "/archive.tar.gz"}));
  // The range is sent to the redirecting address as well and must survive the redirect; without it
  // the second half would start from 0.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "", "bytes=100000-", "bytes=100000-"}));
}

TEST_F(RuntimeDownloadResumeTest, TheProgramWaitsOneTwoAndFourSeconds) {
  using std::chrono::seconds;
  const std::vector<std::chrono::milliseconds> schedule = {seconds(1), seconds(2), seconds(4)};
  // The tests above that check the waits set their own short ones, so this pins the real schedule,
  // both for a default Env and for the one used in production.
  EXPECT_EQ(config::Env{}.download_retry_waits, schedule);
  EXPECT_EQ(config::production_env().download_retry_waits, schedule);
}

}  // namespace
}  // namespace tervold::download
