#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "e2e/x_display.h"
#include "support/java_fixture.h"
#include "support/loopback_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/tool.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;

constexpr const char* kTitle = "Tervold Launcher";
constexpr const char* kReleasePath = "/v1/liberica/releases";
constexpr const char* kArchivePath = "/files/runtime.tar.gz";
// Generous: a sanitizer build on a busy two-core machine starts WebKit slowly.
constexpr auto kRunLimit = 180s;

// The real program (and its real window module and page) on this test's
// display, against the three hosts on the loopback ports compiled into the
// test build, in a temporary data directory.
class WindowProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_port_ = testing::loopback_port(TERVOLD_TEST_RELEASE_API_URL);
    download_port_ = testing::loopback_port(TERVOLD_TEST_FALLBACK_DOWNLOAD_URL);
    launcher_port_ = testing::loopback_port(TERVOLD_TEST_LAUNCHER_URL);
    if (api_port_ == 0 || download_port_ == 0 || launcher_port_ == 0) {
      GTEST_SKIP() << "this build's hosts are not on loopback";
    }
    ASSERT_TRUE(x_.open()) << "no X display: run under with_display.sh";
    make_runtime_archive();
    jar_ = read_text(testing::recording_launcher_jar());

    api_.server().Get(kReleasePath, [this](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lock(mutex_);
        ++api_requests_;
        // The lookup waits for the gate, so a test can look at the window
        // while the run is known to be under way.
        gate_.wait_for(lock, 60s, [this] { return gate_open_; });
      }
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        delay = api_delay_;
      }
      if (delay > 0ms) std::this_thread::sleep_for(delay);
      res.set_content(release_json(), "application/json");
    });
    download_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      download_paths_.push_back(req.path);
      res.status = download_status_;
      if (res.status == 200) res.set_content(archive_, "application/gzip");
    });
    launcher_.server().Get("/Tervold.jar",
                           [this](const httplib::Request& req, httplib::Response& res) {
                             std::lock_guard lock(mutex_);
                             ++launcher_requests_;
                             if (req.get_header_value("If-None-Match") == "\"jar-1\"") {
                               res.status = 304;
                               return;
                             }
                             res.set_header("ETag", "\"jar-1\"");
                             res.set_content(jar_, "application/java-archive");
                           });
    api_.start(api_port_);
    download_.start(download_port_);
    launcher_.start(launcher_port_);
  }

  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    gate_.notify_all();
  }

  // As the vendor packs it: one top folder whose bin/java records its
  // arguments and runs the machine's Java.
  void make_runtime_archive() {
    auto top = tmp_ / "pack" / "jre-25.0.1-full";
    testing::make_recording_runtime(top);
    fs::create_directories(top / "lib");
    testing::write_text(top / "release", "JAVA_VERSION=\"25.0.1\"\n");
    ASSERT_TRUE(testing::run_ok({"tar", "-czf", (tmp_ / "runtime.tar.gz").string(), "-C",
                                 (tmp_ / "pack").string(), "jre-25.0.1-full"}));
    archive_ = read_text(tmp_ / "runtime.tar.gz");
  }

  std::string release_json() const {
    nlohmann::json release = {{"downloadUrl", download_url()},
                              {"featureVersion", 25},
                              {"packageType", "tar.gz"},
                              {"version", "25.0.1+11"},
                              {"filename", "runtime.tar.gz"},
                              {"size", archive_.size()},
                              {"sha1", "x"},
                              {"bundleType", "jre-full"},
                              {"latestLTS", true}};
    return nlohmann::json::array({release}).dump();
  }

  std::string download_url() const {
    return std::string(TERVOLD_TEST_FALLBACK_DOWNLOAD_URL) + kArchivePath;
  }

  std::map<std::string, std::string> child_env() const {
    return {{"XDG_DATA_HOME", (tmp_ / "xdg").string()},
            {testing::kJavaArgsRecordEnv, (tmp_ / "java-args").string()},
            {testing::kLauncherRecordEnv, (tmp_ / "launcher").string()}};
  }

  std::string expected_launcher_record() const {
    return "noJavaCheck=true\nargs=0\njar=" + (data_ / "Launcher.jar").string() + "\n";
  }

  testing::XDisplay x_;
  testing::TempDir tmp_;
  fs::path data_ = tmp_ / "xdg" / "TervoldLauncherStore";
  config::Env env_ = testing::test_env(data_);
  int api_port_ = 0, download_port_ = 0, launcher_port_ = 0;
  std::string archive_, jar_;

  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = true;
  std::chrono::milliseconds api_delay_{0};
  int api_requests_ = 0, launcher_requests_ = 0, download_status_ = 200;
  std::vector<std::string> download_paths_;
  // Last, so they stop before the state their handlers use goes.
  testing::LoopbackServer api_, download_, launcher_;
};

TEST_F(WindowProgramTest, FirstStartInstallsInTheWindowThenTheNextStartSkipsIt) {
  {
    std::lock_guard lock(mutex_);
    gate_open_ = false;
  }
  auto before = platform::utc_now();
  {
    testing::StartedTool program(testing::program_run(child_env(), {}), tmp_ / "out1",
                                 tmp_ / "err1");
    // The page starts the run only once the window shows it, so the lookup
    // cannot happen before the window exists; it waits until it was seen.
    bool window_seen = false;
    testing::wait_until(
        [&] {
          window_seen = x_.has_window_titled(kTitle);
          return window_seen || !program.running();
        },
        kRunLimit);
    open_gate();
    EXPECT_TRUE(window_seen) << "no window titled " << kTitle;

    auto status = program.wait_exit(kRunLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
    EXPECT_EQ(*status, 0) << read_text(tmp_ / "err1");
  }
  EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"), expected_launcher_record());

  auto settings = config::load_config(env_);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->java_version, "25.0.1+11");
  EXPECT_EQ(settings->java_feature_version, 25u);
  EXPECT_GE(settings->install_date, before);
  EXPECT_TRUE(fs::is_regular_file(data_ / "prestarter-config.json"));
  EXPECT_EQ(read_text(data_ / "runtime.tar.gz"), archive_);
  EXPECT_TRUE(fs::exists(data_ / "JRE-25" / "success-extracted-mark"));
  EXPECT_TRUE(fs::exists(data_ / "JRE-25" / "release"));
  auto java = fs::status(data_ / "JRE-25" / "bin" / "java");
  EXPECT_TRUE(fs::is_regular_file(java));
  EXPECT_NE(java.permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_text(data_ / "Launcher.jar"), jar_);
  EXPECT_NE(read_text(data_ / ".launcher-etag").find("jar-1"), std::string::npos);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(api_requests_, 1);
    EXPECT_EQ(download_paths_, std::vector<std::string>{kArchivePath});
    EXPECT_EQ(launcher_requests_, 1);
  }

  // The second start, with settings from a moment ago, takes the fast launch:
  // no display at all, so a window could not even be made.
  fs::remove(tmp_ / "launcher");
  auto env = child_env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  testing::StartedTool again(testing::program_run(env, {}), tmp_ / "out2", tmp_ / "err2");
  auto status = again.wait_exit(kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the fast launch did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_text(tmp_ / "out2"), "");
  EXPECT_EQ(read_text(tmp_ / "err2"), "");
  EXPECT_EQ(testing::wait_for_file(tmp_ / "launcher"), expected_launcher_record());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(api_requests_, 1);
  EXPECT_EQ(download_paths_.size(), 1u);
  EXPECT_EQ(launcher_requests_, 2);  // revalidated with the stored tag
}

TEST_F(WindowProgramTest, FailedDownloadStaysInTheWindowWithItsMessage) {
  {
    std::lock_guard lock(mutex_);
    download_status_ = 404;
    // The page subscribes to the run's events while the lookup is still out:
    // events before a subscription are lost.
    api_delay_ = 1500ms;
  }
  testing::StartedTool host({.argv = {TERVOLD_E2E_HOST}, .env = child_env()}, tmp_ / "shown",
                            tmp_ / "host-err");

  const std::string message =
      "HTTP status client error (404 Not Found) for url (" + download_url() + ")";
  nlohmann::json shown;
  bool failed_shown = testing::wait_until(
      [&] {
        std::istringstream lines(read_text(tmp_ / "shown"));
        for (std::string line; std::getline(lines, line);) {
          auto state = nlohmann::json::parse(line, nullptr, false);
          if (state.is_object() && state.value("speed", nlohmann::json()) == "ERR") {
            shown = state;
            return true;
          }
        }
        return !host.running();
      },
      kRunLimit);
  ASSERT_TRUE(failed_shown && host.running())
      << "shown: " << read_text(tmp_ / "shown") << "\nstderr: " << read_text(tmp_ / "host-err");
  EXPECT_EQ(shown["error"], message);

  // Nothing was started, and the window is still up with the message.
  EXPECT_TRUE(x_.has_window_titled(kTitle));
  EXPECT_FALSE(fs::exists(tmp_ / "launcher"));
  EXPECT_FALSE(fs::exists(tmp_ / "java-args"));
  EXPECT_FALSE(fs::exists(data_ / "JRE-25" / "success-extracted-mark"));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(launcher_requests_, 0);
    EXPECT_EQ(download_paths_, std::vector<std::string>{kArchivePath});
  }
  EXPECT_TRUE(host.running());
  host.kill();
}

// The error line in the user's language is drawn with the page's own font:
// its width is the same whichever fallback font follows Open Sans, so no
// character of it falls through to a system font. The run fails at once, so
// the line also shows that an error right at the start is not lost.
TEST(WindowFont, ErrorLinesInTheUsersLanguageUseTheBundledFont) {
  testing::XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under with_display.sh";
  const char* const lines[] = {
      "На устройстве не осталось свободного места (os error 28)",  // Cyrillic
      "Құрылғыда бос орын қалмады (os error 28)",                  // and Cyrillic Extended
      "Na zařízení nezbývá místo (os error 28)",                   // Latin Extended
  };
  for (const std::string line : lines) {
    SCOPED_TRACE(line);
    testing::TempDir tmp;
    testing::StartedTool host({.argv = {TERVOLD_E2E_HOST, "fail", line}}, tmp / "shown",
                              tmp / "err");
    nlohmann::json last;
    const bool drawn = testing::wait_until(
        [&] {
          std::istringstream states(read_text(tmp / "shown"));
          for (std::string text; std::getline(states, text);) {
            auto state = nlohmann::json::parse(text, nullptr, false);
            if (state.is_object()) last = state;
          }
          if (!last.is_object() || last["error"] != line) return !host.running();
          const auto& w = last["widths"];
          // The fallbacks themselves must differ, or the measure shows nothing.
          return w.is_array() && w.size() == 4 && w[0] == w[1] && w[2] != w[3];
        },
        kRunLimit);
    EXPECT_TRUE(drawn && host.running())
        << "last state: " << last.dump() << "\nstderr: " << read_text(tmp / "err");
    EXPECT_EQ(last["speed"], "ERR");
    host.kill();
  }
}

// A larger text size (GNOME's Large Text sets GDK_DPI_SCALE) makes the web
// view zoom the whole page by it. The window grows by the same factor, so the
// page is laid out exactly as designed, 512 x 300 of its pixels, each part in
// its place and nothing cut at any edge, only larger.
TEST(WindowTextScale, PageKeepsItsDesignedLayoutAtLargerText) {
  testing::XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under with_display.sh";
  const std::string line = "the runtime could not be found";
  nlohmann::json designed;
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    std::ostringstream text;
    text << scale;
    SCOPED_TRACE("GDK_DPI_SCALE=" + text.str());
    testing::TempDir tmp;
    testing::StartedTool host(
        {.argv = {TERVOLD_E2E_HOST, "fail", line}, .env = {{"GDK_DPI_SCALE", text.str()}}},
        tmp / "shown", tmp / "err");
    nlohmann::json last;
    const bool shown = testing::wait_until(
        [&] {
          std::istringstream states(read_text(tmp / "shown"));
          for (std::string state_text; std::getline(states, state_text);) {
            auto state = nlohmann::json::parse(state_text, nullptr, false);
            if (state.is_object()) last = state;
          }
          if (!last.is_object() || last["error"] != line) return !host.running();
          for (const auto& [name, box] : last["boxes"].items()) {
            if (!box.is_array()) return false;
          }
          return true;
        },
        kRunLimit);
    ASSERT_TRUE(shown && host.running())
        << "last state: " << last.dump() << "\nstderr: " << read_text(tmp / "err");
    int width = 0;
    int height = 0;
    ASSERT_TRUE(x.window_size("Tervold Launcher", &width, &height));
    EXPECT_EQ(width, static_cast<int>(512 * scale + 0.5));
    EXPECT_EQ(height, static_cast<int>(300 * scale + 0.5));
    EXPECT_EQ(last["viewport"], nlohmann::json({512, 300}));
    for (const auto& [name, box] : last["boxes"].items()) {
      SCOPED_TRACE(name + " " + box.dump());
      EXPECT_GE(box[0].get<double>(), 0.0);
      EXPECT_GE(box[1].get<double>(), 0.0);
      EXPECT_LE(box[2].get<double>(), 512.0);
      EXPECT_LE(box[3].get<double>(), 300.0);
      // Where the design puts it; text may measure a pixel or two apart at
      // another size.
      if (designed.is_object()) {
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(box[i].get<double>(), designed[name][i].get<double>(), 3.0);
      }
    }
    if (!designed.is_object()) designed = last["boxes"];
    host.kill();
  }
}

// The desktop's "reduce animations" setting (GTK's gtk-enable-animations,
// which the web view turns into prefers-reduced-motion) stops the bar's fill
// from sliding; with animations on it slides as before.
TEST(WindowMotion, TheBarStopsSlidingWhenTheDesktopReducesMotion) {
  testing::XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under with_display.sh";
  for (const auto& [animations, motion] : {std::pair{"true", "0.5s"}, std::pair{"false", "0s"}}) {
    SCOPED_TRACE(std::string("gtk-enable-animations=") + animations);
    testing::TempDir tmp;
    fs::create_directories(tmp / "config" / "gtk-3.0");
    testing::write_text(tmp / "config" / "gtk-3.0" / "settings.ini",
                        std::string("[Settings]\ngtk-enable-animations=") + animations + "\n");
    testing::StartedTool host({.argv = {TERVOLD_E2E_HOST, "fail", "boom"},
                               .env = {{"XDG_CONFIG_HOME", (tmp / "config").string()}}},
                              tmp / "shown", tmp / "err");
    nlohmann::json last;
    const bool read = testing::wait_until(
        [&] {
          std::istringstream states(read_text(tmp / "shown"));
          for (std::string text; std::getline(states, text);) {
            auto state = nlohmann::json::parse(text, nullptr, false);
            if (state.is_object()) last = state;
          }
          return (last.is_object() && last["motion"].is_string()) || !host.running();
        },
        kRunLimit);
    ASSERT_TRUE(read) << "stderr: " << read_text(tmp / "err");
    EXPECT_EQ(last["motion"], motion);
    host.kill();
  }
}

}  // namespace
}  // namespace tervold
