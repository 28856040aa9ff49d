#pragma once

// A client of the accessibility bus (AT-SPI), reading windows as a screen
// reader such as Orca does: the tree of accessible objects with their roles,
// names, values and states, the announcements of live regions, and key
// presses and clicks made the way such a tool makes them. Needs the bus that
// with_display.sh --accessibility provides. One thread only: the bus's
// answers and events come in on this thread's default main context.

#include <atspi/atspi.h>

#include <memory>
#include <string>
#include <vector>

namespace tervold::testing {

struct AccessibleUnref {
  void operator()(AtspiAccessible* a) const { g_object_unref(a); }
};
using Accessible = std::unique_ptr<AtspiAccessible, AccessibleUnref>;

// What a live region said: an element added to it while it is shown.
struct Announcement {
  AtspiRole region_role = ATSPI_ROLE_INVALID;  // the live region's own role
  std::string live;                            // its politeness, "assertive" or "polite"
  std::string text;                            // the added element's text
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;  // root window coordinates
};

class ScreenReader {
 public:
  ScreenReader();
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Whether the bus was reached and the announcements are being listened to.
  bool ready() const { return listener_ != nullptr; }

  // Lets the bus deliver what it holds; call it while waiting.
  void pump();

  // The frame titled `title` of any application on the desktop, or null.
  Accessible window(const std::string& title);
  // Every object below `root` with this role, in the tree's order (the
  // order a screen reader reads them in).
  std::vector<Accessible> find_all(AtspiAccessible* root, AtspiRole role);

  // Read afresh from the application each time, never from a cache; an
  // object that is gone reads as empty, 0 or false.
  static std::string name(AtspiAccessible* a);
  static double value(AtspiAccessible* a);
  static double minimum(AtspiAccessible* a);
  static double maximum(AtspiAccessible* a);
  // One of the object's attributes ("valuetext", "live"...); empty when absent.
  static std::string attribute(AtspiAccessible* a, const std::string& key);
  static std::string text(AtspiAccessible* a);
  static bool has_state(AtspiAccessible* a, AtspiStateType state);
  static ScreenRect extents(AtspiAccessible* a);

  // A press and release of one key (an X keysym), or a click of the first
  // mouse button, through the accessibility registry. False when refused.
  static bool press_key(long keysym);
  static bool click(int x, int y);

  // What live regions announced so far, in order.
  const std::vector<Announcement>& announcements() const { return announcements_; }

 private:
  static void on_children_added(AtspiEvent* event, void* self);

  AtspiEventListener* listener_ = nullptr;
  std::vector<Announcement> announcements_;
};

}  // namespace tervold::testing
