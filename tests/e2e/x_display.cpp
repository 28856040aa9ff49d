#include "e2e/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <thread>

namespace tervold::testing {

void poll_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

namespace {

void collect_titles(Display* display, Window window, Atom net_wm_name, Atom utf8,
                    std::vector<std::string>* titles, std::vector<Window>* windows = nullptr) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    if (type == utf8 && format == 8) titles->emplace_back(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    titles->emplace_back(name);
    XFree(name);
  }
  if (windows) windows->resize(titles->size(), window);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      collect_titles(display, children[i], net_wm_name, utf8, titles, windows);
    }
    if (children) XFree(children);
  }
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<std::string> XDisplay::window_titles() {
  std::vector<std::string> titles;
  auto* display = static_cast<Display*>(display_);
  if (!display) return titles;
  // A window may go while the tree is walked; its errors are not ours.
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  collect_titles(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_NAME", False),
                 XInternAtom(display, "UTF8_STRING", False), &titles);
  XSync(display, False);
  XSetErrorHandler(previous);
  return titles;
}

bool XDisplay::window_size(const std::string& title, int* width, int* height) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::vector<std::string> titles;
  std::vector<Window> windows;
  collect_titles(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_NAME", False),
                 XInternAtom(display, "UTF8_STRING", False), &titles, &windows);
  bool found = false;
  for (std::size_t i = 0; i < titles.size() && !found; ++i) {
    XWindowAttributes attributes{};
    if (titles[i] == title && XGetWindowAttributes(display, windows[i], &attributes)) {
      *width = attributes.width;
      *height = attributes.height;
      found = true;
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

bool XDisplay::window_pixels(const std::string& title, int* width, int* height,
                             std::vector<std::uint8_t>* pixels) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::vector<std::string> titles;
  std::vector<Window> windows;
  collect_titles(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_NAME", False),
                 XInternAtom(display, "UTF8_STRING", False), &titles, &windows);
  bool found = false;
  for (std::size_t i = 0; i < titles.size() && !found; ++i) {
    XWindowAttributes a{};
    if (titles[i] != title || !XGetWindowAttributes(display, windows[i], &a) ||
        a.map_state != IsViewable) {
      continue;
    }
    XImage* image = XGetImage(display, windows[i], 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) continue;
    *width = a.width;
    *height = a.height;
    pixels->clear();
    pixels->reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 4);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        pixels->insert(pixels->end(),
                       {static_cast<std::uint8_t>(p & 0xff), static_cast<std::uint8_t>(p >> 8),
                        static_cast<std::uint8_t>(p >> 16), 255});
      }
    }
    XDestroyImage(image);
    found = true;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

std::vector<Rgb> XDisplay::pixels(int x, int y, int width, int height) {
  std::vector<Rgb> shown;
  auto* display = static_cast<Display*>(display_);
  if (!display || width <= 0 || height <= 0) return shown;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!image) return shown;
  // Each channel's mask says where it sits; a 24-bit visual has 8 bits each.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return mask ? static_cast<int>(((pixel >> shift) & mask) * 255 / mask) : 0;
  };
  shown.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      unsigned long pixel = XGetPixel(image, col, row);
      shown.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                       channel(pixel, image->blue_mask)});
    }
  }
  XDestroyImage(image);
  return shown;
}

bool XDisplay::has_window_titled(const std::string& title) {
  auto titles = window_titles();
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

}  // namespace tervold::testing
