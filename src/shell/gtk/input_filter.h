#pragma once

// Keyboard and wheel input the window keeps from the page: the zoom shortcuts.

#include <gdk/gdk.h>

namespace tervold::shell {

// Ctrl with plus, minus, equals or 0 (main keyboard or keypad), without Alt.
bool is_zoom_key(guint keyval, GdkModifierType state);

// Ctrl with the wheel, which pinches the page's zoom.
bool is_zoom_scroll(GdkModifierType state);

}  // namespace tervold::shell
