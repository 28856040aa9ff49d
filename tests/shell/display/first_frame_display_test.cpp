// The window's native first frame on a real X display: shown at once, from
// the module's own pictures, and answering drag and close while the page has
// drawn nothing (the test page hangs before it loads, as a stuck web process
// would).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "display/page_run.h"
#include "shell/first_frame.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tervold::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

bool wait_for(const std::function<bool()>& check) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A connection of the test thread's own; GTK keeps its own on the main
// thread.
struct X {
  Display* display = XOpenDisplay(nullptr);
  ~X() {
    if (display) XCloseDisplay(display);
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }

  void origin(Window w, int* x, int* y) {
    Window child = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, x, y, &child);
  }

  // The window's pixels as the screen shows them, B, G, R, A (A 255).
  shell::Picture grab(Window w) {
    shell::Picture out;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, w, &a)) return out;
    XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return out;
    out.width = a.width;
    out.height = a.height;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.pixels.insert(out.pixels.end(),
                          {static_cast<std::uint8_t>(p & 0xff), static_cast<std::uint8_t>(p >> 8),
                           static_cast<std::uint8_t>(p >> 16), 255});
      }
    }
    XDestroyImage(image);
    return out;
  }

  void pointer(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
  }
};

// How far the screen is from the picture over the window's ground (white:
// Xvfb has no compositor, so the window is opaque): the largest difference
// of any channel.
int distance(const shell::Picture& screen, const shell::Picture& picture) {
  if (screen.width != picture.width || screen.height != picture.height) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < screen.pixels.size(); i += 4) {
    const int alpha = picture.pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      const int over_white = picture.pixels[i + c] + (255 - alpha);
      worst = std::max(worst, std::abs(screen.pixels[i + c] - over_white));
    }
  }
  return worst;
}

// The module's window, as GTK on the main thread knows it, once it is on the
// screen; 0 when it does not come.
Window wait_for_window(X& x) {
  using Xid = std::atomic<unsigned long>;
  auto xid = std::make_shared<Xid>(0);
  Window w = 0;
  const bool shown = wait_for([&] {
    // Each look holds the slot it fills, as it may run after this returns.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) {
          GtkWindow* window = shell_window();
          GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
          if (gdk) (*static_cast<std::shared_ptr<Xid>*>(p))->store(gdk_x11_window_get_xid(gdk));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Xid>(xid),
        [](gpointer p) { delete static_cast<std::shared_ptr<Xid>*>(p); });
    w = xid->load();
    return w && x.viewable(w);
  });
  return shown ? w : 0;
}

// Given a page that never draws, the window shows the first frame at once
// and all the same: a press on it moves the window, and its close button
// ends the application as close_app does.
TEST(FirstFrame, ShownNativelyAndAnswersDragAndClose) {
  const auto table = shell::first_frame_files();
  if (table.count == 0) GTEST_SKIP() << "this build has no first frame";
  const auto picture = shell::first_frame_for(table, 512, 300, 1.0);
  ASSERT_TRUE(picture) << picture.error().message;
  const auto controls = shell::frame_controls(table);
  const shell::FrameControl* close = nullptr;
  for (const auto& c : controls) {
    if (c.name == "close") close = &c;
  }
  ASSERT_NE(close, nullptr) << "the page's close button is not among the picture's controls";

  PageRun run;
  run.page = "index.html?hang";
  run.quit_on_report = false;
  struct Seen {
    int shown = -1;  // distance of the first whole drawing from the picture
    int moved_x = 0, moved_y = 0;
    bool closed_clicked = false;
    std::string failure;
  } seen;
  std::thread driver([&] {
    X x;
    auto give_up = [&](std::string why) {
      seen.failure = std::move(why);
      g_idle_add(
          [](gpointer r) {
            auto* page = static_cast<PageRun*>(r);
            shell_api()->request_exit(page->shell, 98);
            return G_SOURCE_REMOVE;
          },
          &run);
    };
    if (!x.display) return give_up("no X display");
    const Window w = wait_for_window(x);
    if (!w) return give_up("the window did not appear");
    // Drawn shortly after it is mapped; from then on it is the picture.
    wait_for([&] { return distance(x.grab(w), *picture) <= 2; });
    seen.shown = distance(x.grab(w), *picture);

    int x0 = 0, y0 = 0;
    x.origin(w, &x0, &y0);
    x.pointer(x0 + 60, y0 + 260);
    x.button(true);
    for (int step = 1; step <= 10; ++step) {
      x.pointer(x0 + 60 + step * 7, y0 + 260 + step * 4);
      std::this_thread::sleep_for(10ms);
    }
    x.button(false);
    wait_for([&] {
      int x1 = 0, y1 = 0;
      x.origin(w, &x1, &y1);
      seen.moved_x = x1 - x0;
      seen.moved_y = y1 - y0;
      return seen.moved_x == 70 && seen.moved_y == 40;
    });

    // Each step once GTK has taken the one before (its drag ends with the
    // release), as a user's hand is slower than XTest.
    auto settle = [] { std::this_thread::sleep_for(200ms); };
    settle();
    int x1 = 0, y1 = 0;
    x.origin(w, &x1, &y1);
    x.pointer(x1 + static_cast<int>(close->left + close->width / 2),
              y1 + static_cast<int>(close->top + close->height / 2));
    settle();
    x.button(true);
    settle();
    x.button(false);
    seen.closed_clicked = true;
  });
  const bool ran = run_page(run);
  driver.join();
  ASSERT_TRUE(ran);
  EXPECT_EQ(seen.failure, "");
  EXPECT_LE(seen.shown, 2) << "the window does not show the first frame";
  EXPECT_EQ(seen.moved_x, 70);
  EXPECT_EQ(seen.moved_y, 40);
  EXPECT_TRUE(seen.closed_clicked);
  EXPECT_EQ(run.status, 0);  // ended by the close button, as close_app ends it
  EXPECT_FALSE(run.reported);
  EXPECT_TRUE(run.commands.empty());
}

// Given a page that loads and draws, the picture gives way to it: the window
// ends up showing the page (the test page is one colour where the picture
// has the logo).
TEST(FirstFrame, GivesWayOnceThePageHasDrawn) {
  const auto table = shell::first_frame_files();
  if (table.count == 0) GTEST_SKIP() << "this build has no first frame";
  PageRun run;
  run.page = "index.html?ready";
  run.quit_on_report = false;
  std::atomic<bool> reported{false};
  run.on_report = [&reported](PageRun&) { reported = true; };
  bool appeared = false, page_shown = false;
  std::thread driver([&] {
    X x;
    const Window w = x.display ? wait_for_window(x) : 0;
    appeared = w != 0;
    // The logo's middle, where the picture is far from the page's colour.
    const auto page_colour = [](const shell::Picture& p) {
      if (p.width < 512 || p.height < 300) return false;
      const std::uint8_t* c = p.pixels.data() + (std::size_t{80} * p.width + 256) * 4;
      return std::abs(c[2] - 0xfa) <= 2 && std::abs(c[1] - 0xfa) <= 2 && std::abs(c[0] - 0xff) <= 2;
    };
    page_shown = appeared && wait_for([&] { return reported && page_colour(x.grab(w)); });
    g_idle_add(
        [](gpointer r) {
          shell_api()->request_exit(static_cast<PageRun*>(r)->shell, 0);
          return G_SOURCE_REMOVE;
        },
        &run);
  });
  const bool ran = run_page(run);
  driver.join();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(appeared) << "the window did not appear";
  EXPECT_TRUE(reported);
  EXPECT_TRUE(page_shown) << "the picture stays over the page";
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace tervold::testing
