// The window's first frame against the page: the pictures the program embeds
// are the pixels its real page draws in the real window, and the window
// shows them until the page has drawn that frame, with nothing between.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/x_display.h"
#include "shell/first_frame.h"
#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold {
namespace {

using namespace std::chrono_literals;
using testing::read_text;

constexpr const char* kTitle = "Tervold Launcher";
constexpr auto kLimit = 180s;
// How long the screen may take to show what the page has settled in.
constexpr auto kSettleLimit = 30s;

// The last state the watching host wrote.
nlohmann::json last_state(const std::filesystem::path& shown) {
  nlohmann::json last;
  std::istringstream lines(read_text(shown));
  for (std::string line; std::getline(lines, line);) {
    auto state = nlohmann::json::parse(line, nullptr, false);
    if (state.is_object()) last = state;
  }
  return last;
}

struct Difference {
  int worst = 0;      // the largest difference of one channel
  long off = 0;       // pixels with a channel more than kClose apart
  std::string where;  // the first such pixel
};

// How close a pixel drawn twice by the same engine comes: rounding of the
// blend over the window's ground.
constexpr int kClose = 2;

// The screen against the picture laid over the window's ground, white (Xvfb
// has no compositor, so the window is opaque and the page stands on white).
Difference compare(const std::vector<std::uint8_t>& screen, int width, int height,
                   const shell::Picture& picture) {
  Difference d;
  if (width != picture.width || height != picture.height) {
    d.worst = 256;
    d.where = "sizes differ";
    return d;
  }
  for (std::size_t i = 0; i < screen.size(); i += 4) {
    const int alpha = picture.pixels[i + 3];
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int over_white = picture.pixels[i + c] + (255 - alpha);
      worst = std::max(worst, std::abs(screen[i + c] - over_white));
    }
    d.worst = std::max(d.worst, worst);
    if (worst > kClose) {
      if (d.off++ == 0) {
        const auto n = static_cast<int>(i / 4);
        d.where = "(" + std::to_string(n % width) + ", " + std::to_string(n / width) + ")";
      }
    }
  }
  return d;
}

// Given the real page in the real window with nothing over it, at the text
// scales of 100 % and 150 %, once it has settled in its first look (the run
// does nothing), then the window shows the embedded first frame of that
// scale, pixel for pixel: a page change that the pictures do not follow
// fails here.
TEST(FirstFrame, PicturesAreWhatThePageDrawsInTheWindow) {
  testing::XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under with_display.sh";
  const auto table = shell::first_frame_files();
  ASSERT_GT(table.count, 0u) << "the program has no first frame";
  for (const double scale : {1.0, 1.5}) {
    std::ostringstream text;
    text << scale;
    SCOPED_TRACE("GDK_DPI_SCALE=" + text.str());
    testing::TempDir tmp;
    testing::StartedTool host(
        {.argv = {TERVOLD_E2E_PLAIN_HOST, "idle"}, .env = {{"GDK_DPI_SCALE", text.str()}}},
        tmp / "shown", tmp / "err");
    ASSERT_TRUE(testing::wait_until(
        [&] {
          const auto state = last_state(tmp / "shown");
          return (state.is_object() && state["settled"] == true && state["speed"] == "--") ||
                 !host.running();
        },
        kLimit))
        << read_text(tmp / "shown");
    ASSERT_TRUE(host.running()) << read_text(tmp / "err");

    // The screen may lag behind the page's word that it has settled (on a
    // busy machine, by more than the time between two looks): so it is read
    // until it shows the picture, and a page that the picture does not
    // follow never does.
    const auto picture = shell::first_frame_for(table, static_cast<int>(512 * scale + 0.5),
                                                static_cast<int>(300 * scale + 0.5), scale);
    ASSERT_TRUE(picture) << picture.error().message;
    int width = 0, height = 0;
    std::vector<std::uint8_t> screen;
    Difference d{.worst = 256, .off = -1, .where = "the window was never read"};
    testing::wait_until(
        [&] {
          if (!x.window_pixels(kTitle, &width, &height, &screen)) return false;
          d = compare(screen, width, height, *picture);
          return d.off == 0;
        },
        kSettleLimit);
    EXPECT_EQ(width, picture->width);
    EXPECT_EQ(height, picture->height);
    EXPECT_EQ(d.off, 0) << "pixels more than " << kClose << " apart, the first at " << d.where
                        << "; the largest difference " << d.worst;
    host.kill();
  }
}

}  // namespace
}  // namespace tervold
