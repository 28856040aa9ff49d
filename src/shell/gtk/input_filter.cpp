/*
 * Stateless tests on key values and modifier bits, whose true result makes the window's handlers
 * swallow the event.
 */
#include "shell/gtk/input_filter.h"

#include <gdk/gdkkeysyms.h>

namespace tervold::shell {

bool is_zoom_key(guint keyval, GdkModifierType state) {
  if (!(state & GDK_CONTROL_MASK) || (state & GDK_MOD1_MASK)) return false;
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    // Shift changes the keyval: on a US layout, Ctrl+Shift+minus arrives as underscore.
    case GDK_KEY_underscore:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // keypad 0 with Num Lock off
      return true;
    default:
      return false;
  }
}

// Alt does not exempt the event here, unlike for keys.
bool is_zoom_scroll(GdkModifierType state) { return (state & GDK_CONTROL_MASK) != 0; }

}  // namespace tervold::shell
