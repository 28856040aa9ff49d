#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "lib/install/bootstrap.h"
#include "lib/start/app.h"
#include "platform/file_lock.h"
#include "support/digest.h"
#include "support/flaky_file_server.h"
#include "support/flock_failure.h"
#include "support/java_fixture.h"
#include "support/loopback_server.h"
#include "support/os_error_text.h"
#include "support/recorder.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/tool.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr const char* kFallbackPath =
    "/bell-sw/Liberica/releases/download/25+37/bellsoft-jre25+37-linux-amd64-full.tar.gz";

using Event = testing::SentEvent;

// Whole runs against three loopback hosts standing for the release API, the
// download host and the launcher host, in a temporary data directory.
class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_runtime_archive();
    jar_ = read_text(testing::recording_launcher_jar());
    api_.server().Get(
        "/v1/liberica/releases", [this](const httplib::Request&, httplib::Response& res) {
          if (stall_api_) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
          std::lock_guard lock(mutex_);
          res.status = api_status_;
          if (drip_api_) {
            // One byte every 20 ms: each read is quick, the whole answer is not.
            res.set_chunked_content_provider(
                "application/json", [body = api_body_](size_t offset, httplib::DataSink& sink) {
                  if (offset >= body.size()) {
                    sink.done();
                    return true;
                  }
                  if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  return sink.write(body.data() + offset, 1);
                });
            return;
          }
          res.set_content(api_body_, "application/json");
        });
    download_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      download_paths_.push_back(req.path);
      res.status = download_status_;
      if (res.status != 200) return;
      if (break_download_) {
        std::string half = archive_.substr(0, archive_.size() / 2);
        res.set_content_provider(archive_.size(), "application/gzip",
                                 [half](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(half.data(), half.size());
                                   return offset == 0;
                                 });
        return;
      }
      res.set_content(archive_, "application/gzip");
    });
    launcher_.server().Get("/Tervold.jar", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = launcher_status_;
      if (res.status == 200) {
        res.set_header("ETag", "\"jar-1\"");
        res.set_content(jar_, "application/java-archive");
      }
    });
    api_.start();
    download_.start();
    launcher_.start();
    serve_release(release_json("runtime.tar.gz"));

    env_ = testing::test_env(data_)
               .release_api(api_.base_url())
               .fallback_download(download_.base_url())
               .launcher(launcher_.base_url())
               .http_timeout(std::chrono::milliseconds(1500));
    ::setenv(testing::kJavaArgsRecordEnv, (tmp_ / "java-args").c_str(), 1);
    ::setenv(testing::kLauncherRecordEnv, (tmp_ / "launcher").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(testing::kJavaArgsRecordEnv);
    ::unsetenv(testing::kLauncherRecordEnv);
  }

  // A runtime archive as the vendor packs it: one top-level folder whose
  // bin/java runs the machine's Java.
  void make_runtime_archive() {
    testing::make_recording_runtime(top());
    fs::create_directories(top() / "lib");
    write_text(top() / "release", "JAVA_VERSION=\"25.0.1\"\n");
    pack({"jre-25.0.1-full"});
  }
  fs::path top() const { return tmp_ / "pack" / "jre-25.0.1-full"; }

  // Makes archive_ from the folder holding top(), with tar's arguments after -C.
  void pack(const std::vector<std::string>& tar_args) {
    std::vector<std::string> tar = {"tar", "-czf", (tmp_ / "runtime.tar.gz").string(), "-C",
                                    (tmp_ / "pack").string()};
    tar.insert(tar.end(), tar_args.begin(), tar_args.end());
    ASSERT_TRUE(testing::run_ok(tar));
    std::lock_guard lock(mutex_);
    archive_ = read_text(tmp_ / "runtime.tar.gz");
  }

  std::string release_json(const std::string& filename) {
    return release_json(filename, archive_.size());
  }
  std::string release_json(const std::string& filename, std::uint64_t size) {
    return release_json(filename, size, download_.base_url() + "/files/" + filename);
  }
  // sha1 is the JSON value of the release's "sha1", or empty for none.
  std::string release_json(const std::string& filename, std::uint64_t size, const std::string& url,
                           const std::string& sha1 = "\"x\"") {
    return R"([{"downloadUrl":")" + url +
           R"(","featureVersion":25,"packageType":"tar.gz","version":"25.0.1+11","filename":")" +
           filename + R"(","size":)" + std::to_string(size) +
           (sha1.empty() ? "" : ",\"sha1\":" + sha1) +
           R"(,"bundleType":"jre-full","latestLTS":true}])";
  }

  void serve_release(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    api_body_ = std::move(body);
    api_status_ = status;
  }

  std::vector<Event> run() {
    testing::EventRecorder events;
    run_bootstrap(events.sink(), env_);
    return events.entries();
  }

  // The names in order, with runs of progress events folded into one.
  static std::vector<std::string> shape(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) {
      if (names.empty() || names.back() != e.name || e.name.find("progress") == std::string::npos) {
        names.push_back(e.name);
      }
    }
    return names;
  }

  fs::path runtime() const { return data_ / "JRE-25"; }
  fs::path marker() const { return runtime() / "success-extracted-mark"; }

  testing::TempDir tmp_;
  fs::path data_ = tmp_ / "home dir" / "TervoldLauncherStore";
  config::Env env_;
  std::mutex mutex_;
  std::string archive_, api_body_, jar_;
  std::atomic<bool> stall_api_ = false;
  bool drip_api_ = false;
  int api_status_ = 200, download_status_ = 200, launcher_status_ = 200;
  bool break_download_ = false;
  std::vector<std::string> download_paths_;
  // Last, so that they stop (and a stalled handler finishes) before the
  // state their handlers read goes.
  testing::LoopbackServer api_, download_, launcher_;
};

TEST_F(BootstrapTest, InstallsTheRuntimeAndStartsTheLauncher) {
  auto before = platform::utc_now();
  auto events = run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(shape(events),
            (std::vector<std::string>{"download-progress", "extract-progress", "running", "done"}))
      << events.back().payload;
  EXPECT_EQ(events.front().payload.rfind("{\"downloaded\":", 0), 0u);
  EXPECT_NE(events.front().payload.find(",\"total\":" + std::to_string(archive_.size()) + "}"),
            std::string::npos);
  EXPECT_EQ(events[events.size() - 2].payload, "null");

  auto settings = config::load_config(env_);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->java_version, "25.0.1+11");
  EXPECT_EQ(settings->java_feature_version, 25u);
  EXPECT_GE(settings->install_date, before);
  EXPECT_EQ(read_text(data_ / "runtime.tar.gz"), archive_);  // the archive stays
  EXPECT_TRUE(fs::exists(runtime() / "release"));
  EXPECT_TRUE(fs::exists(marker()));
  // The real Java made its class-data archive at the first place.
  EXPECT_TRUE(fs::exists(runtime() / "lib" / "server" / "classes.jsa"));
  EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"),
            "noJavaCheck=true\nargs=0\njar=" + (data_ / "Launcher.jar").string() + "\n");
}

TEST_F(BootstrapTest, ABrokenDownloadIsPickedUpAndTheLauncherStarts) {
  // Given a download host that hangs up halfway through the archive, then
  // answers the next request with the rest (206) or with the whole (200):
  // the run still installs the runtime and starts the launcher.
  using Answer = testing::FlakyFileServer::Answer;
  struct Case {
    const char* name;
    Answer next;
    std::string range;
    std::uint64_t from;  // where the count goes on after the break
  };
  // An archive of many chunks, so that where the count goes on shows.
  std::string noise;
  for (std::uint32_t x = 1; noise.size() < 256 * 1024; x = x * 1103515245 + 12345) {
    noise.push_back(static_cast<char>(x >> 24));
  }
  write_text(top() / "lib" / "modules", noise);
  pack({"jre-25.0.1-full"});
  const std::uint64_t cut = archive_.size() / 2;
  const Case cases[] = {
      {"the rest", {}, "bytes=" + std::to_string(cut) + "-", cut},
      {"the whole again", {.ranges = false}, "bytes=" + std::to_string(cut) + "-", 0},
  };
  // Waits longer than the 301 ms between reports, so that the first chunk of
  // the second attempt is reported.
  env_.download_retry_waits = {std::chrono::milliseconds(310)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove(tmp_ / "launcher");
    testing::FlakyFileServer host({{archive_, "\"runtime-1\"", ""}});
    host.script({{.cut_at = cut}, c.next});
    serve_release(release_json("runtime.tar.gz", archive_.size(), host.url()));

    testing::EventRecorder recorder;
    run_bootstrap(recorder.sink(), env_);
    const auto events = recorder.entries();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(shape(events), (std::vector<std::string>{"download-progress", "extract-progress",
                                                       "running", "done"}))
        << events.back().payload;
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, c.range);
    EXPECT_EQ(requests[1].if_range, "\"runtime-1\"");

    // The first progress of the second attempt goes on from where it did.
    std::optional<std::uint64_t> resumed_at;
    for (const auto& e : recorder.stamped()) {
      if (e.entry.name != "download-progress") continue;
      const auto payload = nlohmann::json::parse(e.entry.payload);
      EXPECT_EQ(payload["total"].get<std::uint64_t>(), archive_.size());
      if (!resumed_at && e.at >= requests[1].arrived) {
        resumed_at = payload["downloaded"].get<std::uint64_t>();
      }
    }
    ASSERT_TRUE(resumed_at.has_value());
    EXPECT_GT(*resumed_at, c.from);
    EXPECT_LE(*resumed_at, c.from + 8192);

    EXPECT_TRUE(read_text(data_ / "runtime.tar.gz") == archive_);
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"),
              "noJavaCheck=true\nargs=0\njar=" + (data_ / "Launcher.jar").string() + "\n");
  }
}

TEST_F(BootstrapTest, TheVendorsChecksumDecidesWhetherTheArchiveIsUnpacked) {
  // Given a release that names its archive's SHA-1: right (either case), the
  // runtime is installed and the launcher started; one digit off, the run
  // fails before anything is unpacked, leaves the archive for inspection and
  // no marker, so the next start is a windowed one that downloads again.
  // Absent, null or malformed, the release is used as one without a checksum.
  const std::string right = testing::sha1_hex(archive_);
  std::string upper = right;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string off = right;
  off[0] = off[0] == 'f' ? 'e' : 'f';
  struct Case {
    const char* name;
    std::string sha1;  // the JSON value, empty for no key
    bool installs;
  };
  const Case cases[] = {
      {"right", "\"" + right + "\"", true},
      {"right in upper case", "\"" + upper + "\"", true},
      {"one digit off", "\"" + off + "\"", false},
      {"absent", "", true},
      {"null", "null", true},
      {"one digit short", "\"" + right.substr(1) + "\"", true},
      {"a number", "1234", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove(tmp_ / "launcher");
    serve_release(release_json("runtime.tar.gz", archive_.size(),
                               download_.base_url() + "/files/runtime.tar.gz", c.sha1));
    auto events = run();
    ASSERT_FALSE(events.empty());
    // The vendor's release is the one used, whatever its sha1 holds.
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(download_paths_.back(), "/files/runtime.tar.gz");
    }
    EXPECT_TRUE(read_text(data_ / "runtime.tar.gz") == archive_);
    if (c.installs) {
      EXPECT_EQ(shape(events), (std::vector<std::string>{"download-progress", "extract-progress",
                                                         "running", "done"}))
          << events.back().payload;
      EXPECT_TRUE(fs::exists(marker()));
      EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"),
                "noJavaCheck=true\nargs=0\njar=" + (data_ / "Launcher.jar").string() + "\n");
      continue;
    }
    EXPECT_EQ(shape(events), (std::vector<std::string>{"download-progress", "error"}));
    EXPECT_EQ(events.back().payload,
              "\"the downloaded archive runtime.tar.gz does not match its published checksum "
              "(SHA-1 " +
                  off + " expected, " + right + " received)\"");
    EXPECT_FALSE(fs::exists(runtime()));
    EXPECT_TRUE(config::load_config(env_).has_value());
    EXPECT_EQ(decide_start(env_, platform::utc_now()).path, StartPath::kWindowed);
    EXPECT_FALSE(fs::exists(data_ / "Launcher.jar"));
  }
}

TEST_F(BootstrapTest, EventsThatCannotBeDeliveredDoNotStopTheRun) {
  // Given a window that takes no event (refused, or failing with an
  // exception), the run still installs the runtime and starts the launcher.
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    fs::remove_all(data_);
    int offered = 0;
    EventSink refusing = [&](std::string_view, std::string) -> bool {
      ++offered;
      if (throws) throw std::runtime_error("the window is gone");
      return false;
    };
    run_bootstrap(refusing, env_);
    EXPECT_GT(offered, 3);  // progress, running and done were all offered
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_NE(testing::wait_for_file(tmp_ / "launcher"), "");
    fs::remove(tmp_ / "launcher");
  }
}

TEST_F(BootstrapTest, AnyLookupFailureTakesTheFallbackRelease) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"404", 404, release_json("runtime.tar.gz")},
      {"503", 503, release_json("runtime.tar.gz")},
      {"malformed JSON", 200, "[{\"downloadUrl\":"},
      {"missing key", 200,
       R"([{"downloadUrl":"x","featureVersion":25,"packageType":"tar.gz","version":"v","filename":"f"}])"},
      {"mistyped size", 200,
       R"([{"downloadUrl":"x","featureVersion":25,"packageType":"tar.gz","version":"v","filename":"f","size":"12"}])"},
      {"empty array", 200, "[]"},
      {"climbing filename", 200, release_json("../../escape.tar.gz")},
      {"the launcher's file name", 200, release_json("Launcher.jar")},
      {"the settings' file name in capitals", 200, release_json("PRESTARTER-CONFIG.JSON")},
      {"the runtime directory's name", 200, release_json("JRE-25")},
  };
  {
    std::lock_guard lock(mutex_);
    download_status_ = 404;  // ends each run right after the lookup
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_release(c.body, c.status);
    {
      std::lock_guard lock(mutex_);
      download_paths_.clear();
    }
    auto events = run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "error");
    EXPECT_EQ(events[0].payload, "\"HTTP status client error (404 Not Found) for url (" +
                                     download_.base_url() + kFallbackPath + ")\"");
    std::lock_guard lock(mutex_);
    EXPECT_EQ(download_paths_, std::vector<std::string>{kFallbackPath});
    auto settings = config::load_config(env_);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->java_version, "25+37");
    EXPECT_EQ(settings->java_feature_version, 25u);
  }
  EXPECT_FALSE(fs::exists(tmp_ / "escape.tar.gz"));
}

TEST_F(BootstrapTest, StalledLookupTakesTheFallbackRelease) {
  stall_api_ = true;
  {
    std::lock_guard lock(mutex_);
    download_status_ = 404;
  }
  env_.http_timeout = std::chrono::milliseconds(500);
  auto events = run();
  ASSERT_EQ(events.size(), 1u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(download_paths_, std::vector<std::string>{kFallbackPath});
}

TEST_F(BootstrapTest, TricklingLookupTakesTheFallbackRelease) {
  // Given an answer that never stalls a read but takes seconds in all, the
  // run does not wait for it past the lookup's deadline.
  {
    std::lock_guard lock(mutex_);
    drip_api_ = true;
    download_status_ = 404;
  }
  env_.release_lookup_timeout = std::chrono::milliseconds(500);
  auto events = run();
  ASSERT_EQ(events.size(), 1u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(download_paths_, std::vector<std::string>{kFallbackPath});
}

TEST_F(BootstrapTest, ReleaseOfSizeZeroReportsTotalZero) {
  // Given a release that says its archive is empty, the page is told so,
  // whatever length the download host announces.
  serve_release(release_json("runtime.tar.gz", 0));
  {
    std::lock_guard lock(mutex_);
    break_download_ = true;  // ends the run after the first progress
  }
  auto events = run();
  EXPECT_EQ(shape(events), (std::vector<std::string>{"download-progress", "error"}));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.front().payload.find(",\"total\":0}"), std::string::npos)
      << events.front().payload;
}

TEST_F(BootstrapTest, FailedDownloadsLeaveNoMarker) {
  // Given an earlier complete install of the same feature version, a refresh
  // that fails must not leave the old marker standing over a changed runtime.
  struct Case {
    const char* name;
    int status;
    bool break_body;
    std::string message_start;
    std::vector<std::string> shape;
  } cases[] = {
      {"404", 404, false, "\"HTTP status client error (404 Not Found) for url (", {"error"}},
      {"broken transfer", 200, true, "\"", {"download-progress", "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      download_status_ = c.status;
      break_download_ = c.break_body;
    }
    auto events = run();
    EXPECT_EQ(shape(events), c.shape);
    EXPECT_EQ(events.back().payload.rfind(c.message_start, 0), 0u) << events.back().payload;
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(config::load_config(env_).has_value());  // settings are written first
  }
  // The broken transfer left its part of the archive.
  auto partial = fs::file_size(data_ / "runtime.tar.gz");
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, archive_.size());
}

TEST_F(BootstrapTest, EmptyDownloadFailsInTheExtractionAndRemovesAnOldMarker) {
  fs::create_directories(runtime());
  write_text(marker(), "");
  {
    std::lock_guard lock(mutex_);
    archive_.clear();
  }
  // The only progress is the extraction's report of the empty read.
  auto events = run();
  EXPECT_EQ(shape(events), (std::vector<std::string>{"extract-progress", "error"}));
  EXPECT_EQ(events.front().payload, "{\"processed\":0,\"total\":0}");
  EXPECT_EQ(fs::file_size(data_ / "runtime.tar.gz"), 0u);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(BootstrapTest, ArchiveEntryAtTheMarkerNeverMarksARuntimeComplete) {
  // Given a refresh whose archive holds the marker before a part that is cut
  // off: the run fails, and the next start must not fast-launch the
  // half-unpacked runtime although the settings carry the new date.
  fs::create_directories(runtime());
  write_text(marker(), "");
  write_text(top() / "success-extracted-mark", "");
  std::string noise;
  for (std::uint32_t x = 1; noise.size() < 256 * 1024; x = x * 1103515245 + 12345) {
    noise.push_back(static_cast<char>(x >> 24));
  }
  write_text(top() / "lib" / "modules", noise);
  pack({"--no-recursion", "jre-25.0.1-full", "jre-25.0.1-full/success-extracted-mark",
        "--recursion", "jre-25.0.1-full/bin", "jre-25.0.1-full/lib", "jre-25.0.1-full/release"});
  {
    std::lock_guard lock(mutex_);
    archive_.resize(archive_.size() * 3 / 4);
  }
  serve_release(release_json("runtime.tar.gz"));

  auto events = run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_TRUE(config::load_config(env_).has_value());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(decide_start(env_, platform::utc_now()).path, StartPath::kWindowed);
}

TEST_F(BootstrapTest, MarkerIsMadeAfreshNeverThroughALink) {
  // Given an archive whose marker entry is a link to bin/java: writing the
  // marker through it would empty the runtime's java.
  fs::create_symlink("bin/java", top() / "success-extracted-mark");
  pack({"jre-25.0.1-full"});
  serve_release(release_json("runtime.tar.gz"));
  const std::string java = read_text(top() / "bin" / "java");

  auto events = run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().payload;
  EXPECT_EQ(read_text(runtime() / "bin" / "java"), java);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker())));
  EXPECT_EQ(fs::file_size(marker()), 0u);
  EXPECT_FALSE(testing::wait_for_file(tmp_ / "launcher").empty());
}

TEST_F(BootstrapTest, FailingLauncherStepComesAfterRunning) {
  {
    std::lock_guard lock(mutex_);
    launcher_status_ = 404;
  }
  auto events = run();
  auto s = shape(events);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[s.size() - 2], "running");
  EXPECT_EQ(events.back(), (Event{"error", "\"Failed to download launcher: HTTP 404 Not Found\""}));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(tmp_ / "launcher"));
}

TEST_F(BootstrapTest, DataDirectoryThatCannotBeCreated) {
  write_text(tmp_ / "home dir", "a file where the directory should be");
  auto events = run();
  EXPECT_EQ(events,
            (std::vector<Event>{
                {"error", "\"" + testing::os_error_text(std::errc::not_a_directory) + "\""}}));

  env_ = testing::TestEnv(env_).no_data_dir("Cannot find AppData directory");
  EXPECT_EQ(run(), (std::vector<Event>{{"error", "\"Cannot find AppData directory\""}}));
}

TEST_F(BootstrapTest, SecondRunWhileOneHoldsTheDataDirectoryChangesNothing) {
  fs::create_directories(data_);
  auto held = platform::FileLock::try_acquire(data_ / ".bootstrap.lock");
  ASSERT_TRUE(held.ok() && held->acquired());
  auto events = run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "error");
  EXPECT_FALSE(fs::exists(data_ / "prestarter-config.json"));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(download_paths_.empty());
}

// Given a data directory on a file system that cannot lock at all (ENOLCK on
// some network homes), the run, launcher update included, goes on unguarded.
TEST_F(BootstrapTest, RunGoesOnWhereNoLockCanBeHad) {
  testing::FlockFailure no_locks(ENOLCK);
  auto events = run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(shape(events),
            (std::vector<std::string>{"download-progress", "extract-progress", "running", "done"}))
      << events.back().payload;
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_NE(testing::wait_for_file(tmp_ / "launcher"), "");
}

}  // namespace
}  // namespace tervold
