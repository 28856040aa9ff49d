#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tervold::testing {

void poll_pause();

// Waits up to limit for check() to hold, trying again every few milliseconds.
template <class Check>
bool wait_until(Check check, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    poll_pause();
  }
}

// One pixel as the screen shows it.
struct Rgb {
  int r = 0, g = 0, b = 0;
};

// One connection to the X display named by DISPLAY, kept open: a client
// that connects again and again can crowd out the program's own connection.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool open() const { return display_ != nullptr; }
  // Titles of every window on the display.
  std::vector<std::string> window_titles();
  bool has_window_titled(const std::string& title);
  // The size in pixels of the first window titled title; false when there
  // is none.
  bool window_size(const std::string& title, int* width, int* height);
  // The pixels of the first window titled title as the screen shows them,
  // 4 bytes each (B, G, R, 255), rows from the top; false when there is none
  // or it is not on the screen.
  bool window_pixels(const std::string& title, int* width, int* height,
                     std::vector<std::uint8_t>* pixels);
  // What the screen shows in a rectangle of root coordinates, row by row;
  // empty when it cannot be read (off the screen, no display).
  std::vector<Rgb> pixels(int x, int y, int width, int height);

 private:
  void* display_ = nullptr;
};

}  // namespace tervold::testing
