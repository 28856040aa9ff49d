// The real program's window read through the accessibility bus, as a screen
// reader reads it: the progress bar of a run against the loopback hosts, the
// buttons, the failure announced by the alert region, and the keyboard. Runs
// under with_display.sh --accessibility.

#include "e2e/screen_reader.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/x_display.h"
#include "support/java_fixture.h"
#include "support/loopback_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Accessible;
using testing::read_text;
using testing::ScreenReader;

constexpr const char* kTitle = "Tervold Launcher";
constexpr const char* kReleasePath = "/v1/liberica/releases";
constexpr const char* kArchivePath = "/files/runtime.tar.gz";
// Generous: a sanitizer build on a busy two-core machine starts WebKit slowly.
constexpr auto kLimit = 180s;
// The download sends this much, then holds the rest until the test lets it go.
constexpr std::size_t kHeldAfter = 64 * 1024;

// The objects a screen reader finds in the window.
struct Window {
  Accessible frame;
  Accessible bar;
  std::vector<Accessible> buttons;
};

class ScreenReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int api_port = testing::loopback_port(TERVOLD_TEST_RELEASE_API_URL);
    const int download_port = testing::loopback_port(TERVOLD_TEST_FALLBACK_DOWNLOAD_URL);
    const int launcher_port = testing::loopback_port(TERVOLD_TEST_LAUNCHER_URL);
    if (api_port == 0 || download_port == 0 || launcher_port == 0) {
      GTEST_SKIP() << "this build's hosts are not on loopback";
    }
    ASSERT_TRUE(x_.open()) << "no X display: run under with_display.sh --accessibility";
    ASSERT_TRUE(reader_.ready())
        << "no accessibility bus: run under with_display.sh --accessibility";
    make_runtime_archive();
    jar_ = read_text(testing::recording_launcher_jar());

    api_.server().Get(kReleasePath, [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // The lookup waits until the test has seen the page, so that what the
      // run shows next comes while a reader is watching.
      gate_.wait_for(lock, 60s, [this] { return lookup_open_; });
      res.set_content(release_json(), "application/json");
    });
    download_.server().Get(kArchivePath, [this](const httplib::Request&, httplib::Response& res) {
      if (download_fails_) {
        res.status = 404;
        return;
      }
      res.set_content_provider(archive_.size(), "application/gzip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(archive_.data(), kHeldAfter);
                                 {
                                   std::unique_lock lock(mutex_);
                                   gate_.wait_for(lock, 60s, [this] { return download_open_; });
                                 }
                                 return sink.write(archive_.data() + offset,
                                                   archive_.size() - offset);
                               });
    });
    launcher_.server().Get("/Tervold.jar", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"jar-1\"");
      res.set_content(jar_, "application/java-archive");
    });
    api_.start(api_port);
    download_.start(download_port);
    launcher_.start(launcher_port);
  }

  void TearDown() override {
    // Held handlers would keep the servers from stopping.
    open(&lookup_open_);
    open(&download_open_);
  }

  void open(bool* gate) {
    std::lock_guard lock(mutex_);
    *gate = true;
    gate_.notify_all();
  }

  // As the vendor packs it, with a file of noise that keeps the archive well
  // above what the download sends before it holds.
  void make_runtime_archive() {
    auto top = tmp_ / "pack" / "jre-25.0.1-full";
    testing::make_recording_runtime(top);
    std::string noise(4 * kHeldAfter, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : noise) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    fs::create_directories(top / "lib");
    testing::write_text(top / "lib" / "modules", noise);
    testing::write_text(top / "release", "JAVA_VERSION=\"25.0.1\"\n");
    ASSERT_TRUE(testing::run_ok({"tar", "-czf", (tmp_ / "runtime.tar.gz").string(), "-C",
                                 (tmp_ / "pack").string(), "jre-25.0.1-full"}));
    archive_ = read_text(tmp_ / "runtime.tar.gz");
    ASSERT_GT(archive_.size(), 2 * kHeldAfter);
  }

  std::string release_json() const {
    nlohmann::json release = {
        {"downloadUrl", std::string(TERVOLD_TEST_FALLBACK_DOWNLOAD_URL) + kArchivePath},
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

  testing::ToolRun program() const {
    return testing::program_run({{"XDG_DATA_HOME", (tmp_ / "xdg").string()},
                                 {testing::kJavaArgsRecordEnv, (tmp_ / "java-args").string()},
                                 {testing::kLauncherRecordEnv, (tmp_ / "launcher").string()}},
                                {});
  }

  // Waits for check() while the bus delivers its events.
  template <class Check>
  bool wait_for(Check check) {
    return testing::wait_until(
        [&] {
          reader_.pump();
          return check();
        },
        kLimit);
  }

  // The window once the page is in it: its bar and its buttons.
  Window find_window(testing::StartedTool& run) {
    Window w;
    wait_for([&] {
      if (!run.running()) return true;
      w.frame = reader_.window(kTitle);
      if (!w.frame) return false;
      auto bars = reader_.find_all(w.frame.get(), ATSPI_ROLE_PROGRESS_BAR);
      w.buttons = reader_.find_all(w.frame.get(), ATSPI_ROLE_PUSH_BUTTON);
      if (bars.size() != 1 || w.buttons.size() != 2) return false;
      w.bar = std::move(bars[0]);
      return true;
    });
    return w;
  }

  // Strongly violet pixels just above and below an object, over its middle:
  // where its focus ring runs and its neighbour's does not. Neither the grey
  // icons nor the grey and white ground come near that colour.
  int ring_pixels(AtspiAccessible* a) {
    auto r = ScreenReader::extents(a);
    constexpr int kBand = 4, kInset = 6;
    int count = 0;
    for (int y : {r.y - kBand, r.y + r.height}) {
      for (auto p : x_.pixels(r.x + kInset, y, r.width - 2 * kInset, kBand)) {
        if (p.b - p.r > 80 && p.b - p.g > 120) ++count;
      }
    }
    return count;
  }

  bool focused(AtspiAccessible* a) { return ScreenReader::has_state(a, ATSPI_STATE_FOCUSED); }

  testing::XDisplay x_;
  ScreenReader reader_;
  testing::TempDir tmp_;
  std::string archive_, jar_;
  bool download_fails_ = false;  // set before the servers start

  std::mutex mutex_;
  std::condition_variable gate_;
  bool lookup_open_ = true;
  bool download_open_ = false;
  // Last, so they stop before the state their handlers use goes.
  testing::LoopbackServer api_, download_, launcher_;
};

TEST_F(ScreenReaderTest, ReadsTheBarFollowingARunAndTheButtonsByName) {
  testing::StartedTool run(program(), tmp_ / "out", tmp_ / "err");
  auto w = find_window(run);
  ASSERT_TRUE(w.bar) << "no progress bar and two buttons in a window titled " << kTitle
                     << "\nstderr: " << read_text(tmp_ / "err");
  EXPECT_EQ(ScreenReader::name(w.bar.get()), "Download progress");
  EXPECT_EQ(ScreenReader::minimum(w.bar.get()), 0);
  EXPECT_EQ(ScreenReader::maximum(w.bar.get()), 100);
  // In the order Tab reaches them, by the names their images give them.
  EXPECT_EQ(ScreenReader::name(w.buttons[0].get()), "minimize");
  EXPECT_EQ(ScreenReader::name(w.buttons[1].get()), "close");

  // Held part-way: the bar says how far, and what the speed box shows.
  double held = 0;
  std::string said;
  const bool part_way = wait_for([&] {
    held = ScreenReader::value(w.bar.get());
    said = ScreenReader::attribute(w.bar.get(), "valuetext");
    return (held > 0 && held < 100) || !run.running();
  });
  ASSERT_TRUE(part_way && run.running()) << "last value " << held << " \"" << said << "\"";
  const std::string percent = std::to_string(static_cast<int>(std::floor(held))) + " %";
  EXPECT_EQ(said.rfind(percent + ", ", 0), 0u) << said;
  EXPECT_NE(said.find(" Mbps, "), std::string::npos) << said;
  EXPECT_EQ(said.substr(said.size() - 3), " MB") << said;

  // The rest comes: the run unpacks, starts the launcher and the page closes
  // the window.
  open(&download_open_);
  auto status = run.wait_exit(kLimit);
  ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
  EXPECT_EQ(*status, 0) << read_text(tmp_ / "err");
  EXPECT_FALSE(testing::wait_for_file(tmp_ / "launcher").empty());
}

TEST_F(ScreenReaderTest, AnnouncesAFailureOnceAndTheKeyboardReachesTheButtons) {
  download_fails_ = true;
  lookup_open_ = false;
  testing::StartedTool run(program(), tmp_ / "out", tmp_ / "err");
  auto w = find_window(run);
  ASSERT_TRUE(w.bar) << "stderr: " << read_text(tmp_ / "err");
  AtspiAccessible* minimize = w.buttons[0].get();
  AtspiAccessible* close = w.buttons[1].get();
  EXPECT_EQ(ScreenReader::attribute(w.bar.get(), "valuetext"), "0 %");

  open(&lookup_open_);
  const std::string message = "HTTP status client error (404 Not Found) for url (" +
                              std::string(TERVOLD_TEST_FALLBACK_DOWNLOAD_URL) + kArchivePath + ")";
  auto said = [&] {
    int times = 0;
    for (const auto& a : reader_.announcements()) times += a.text == message ? 1 : 0;
    return times;
  };
  ASSERT_TRUE(wait_for([&] { return said() > 0 || !run.running(); }) && run.running());
  for (const auto& a : reader_.announcements()) {
    if (a.text != message) continue;
    EXPECT_EQ(a.region_role, ATSPI_ROLE_NOTIFICATION);  // what ARIA's alert role becomes
    EXPECT_EQ(a.live, "assertive");
  }
  // Read out once; "ERR" in the speed box is not read at all, the bar's
  // text included.
  EXPECT_EQ(said(), 1);
  for (const auto& a : reader_.announcements()) EXPECT_EQ(a.text.find("ERR"), std::string::npos);
  EXPECT_EQ(ScreenReader::attribute(w.bar.get(), "valuetext"), "0 %");

  // Tab reaches minimize, then close, each with a ring of its own.
  EXPECT_EQ(ring_pixels(minimize), 0);
  ASSERT_TRUE(ScreenReader::press_key(XK_Tab));
  ASSERT_TRUE(wait_for([&] { return focused(minimize); }));
  EXPECT_TRUE(wait_for([&] { return ring_pixels(minimize) > 20; }));
  EXPECT_EQ(ring_pixels(close), 0);
  ASSERT_TRUE(ScreenReader::press_key(XK_Tab));
  ASSERT_TRUE(wait_for([&] { return focused(close); }));
  EXPECT_TRUE(wait_for([&] { return ring_pixels(close) > 20 && ring_pixels(minimize) == 0; }));

  // A click moves the focus without a ring (there is no window manager here
  // to minimize the window, so it stays).
  auto m = ScreenReader::extents(minimize);
  ASSERT_TRUE(ScreenReader::click(m.x + m.width / 2, m.y + m.height / 2));
  ASSERT_TRUE(wait_for([&] { return focused(minimize); }));
  EXPECT_TRUE(wait_for([&] { return ring_pixels(minimize) == 0 && ring_pixels(close) == 0; }));
  EXPECT_TRUE(run.running());

  // From there Tab goes on to close, and Enter presses it.
  ASSERT_TRUE(ScreenReader::press_key(XK_Tab));
  ASSERT_TRUE(wait_for([&] { return focused(close); }));
  EXPECT_TRUE(wait_for([&] { return ring_pixels(close) > 20; }));
  ASSERT_TRUE(ScreenReader::press_key(XK_Return));
  auto status = run.wait_exit(kLimit);
  ASSERT_TRUE(status.has_value()) << "Enter on close did not end the program";
  EXPECT_EQ(*status, 0) << read_text(tmp_ / "err");
  EXPECT_FALSE(fs::exists(tmp_ / "launcher"));
}

// Keys that close the window while the run is still looking up the release.
TEST_F(ScreenReaderTest, SpaceOnCloseAndEscapeEndTheProgram) {
  struct Case {
    const char* name;
    int tabs;  // Tab presses first, each waited for
    long key;
  };
  const Case cases[] = {{"Space on close", 2, XK_space}, {"Escape", 0, XK_Escape}};
  lookup_open_ = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StartedTool run(program(), tmp_ / "out", tmp_ / "err");
    auto w = find_window(run);
    ASSERT_TRUE(w.bar) << "stderr: " << read_text(tmp_ / "err");
    for (int tab = 0; tab < c.tabs; ++tab) {
      ASSERT_TRUE(ScreenReader::press_key(XK_Tab));
      ASSERT_TRUE(wait_for([&] { return focused(w.buttons[tab].get()); }));
    }
    ASSERT_TRUE(ScreenReader::press_key(c.key));
    auto status = run.wait_exit(kLimit);
    ASSERT_TRUE(status.has_value()) << "the key did not end the program";
    EXPECT_EQ(*status, 0) << read_text(tmp_ / "err");
  }
}

}  // namespace
}  // namespace tervold
