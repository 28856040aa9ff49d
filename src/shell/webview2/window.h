#pragma once

// The Win32 side of the window: its styles, where it goes and how large it
// is on a monitor of a given scale, its class and its icon. No web view here.

#include <windows.h>

#include <string>

#include "base/result.h"
#include "shell/shell_api.h"

namespace tervold::shell::wv2 {

// The window's outer rectangle in physical pixels.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The logical size times the monitor's scale (dpi / 96), rounded to the
// nearest pixel; centred in work_area when centred, else at its top left.
// A window larger than the work area keeps its size and its left or top edge
// on the area, so its title bar (the page's) stays reachable.
Placement placement_for(int logical_width, int logical_height, UINT dpi, const RECT& work_area,
                        bool centred);

// The styles of the window of config. Frameless: a popup, with the system
// menu and minimize box so that the taskbar button and Alt+Space still
// minimize and close it; the resizing frame only when resizable.
DWORD window_style(const tervold_window_config& config);
// WS_EX_APPWINDOW gives the popup its taskbar button; WS_EX_TOOLWINDOW takes
// it away.
DWORD window_ex_style(const tervold_window_config& config);

// Registers the window class once per process. window_proc receives the
// messages; the class has no background brush (the web view paints
// everything) and no drop shadow. The class's icons are the module's icon
// resource.
Result<const wchar_t*> register_window_class(HINSTANCE module, WNDPROC window_proc);

// The module's icon resource at the sizes Windows asks for at dpi (big for
// Alt+Tab and the taskbar, small for the caption and the taskbar's small
// icons), set on window. Shared icons: nothing to free.
void set_window_icons(HWND window, HINSTANCE module, UINT dpi);

// The system's DPI awareness for the calling thread: per monitor (version 2
// where the system has it), so that sizes are physical pixels of the
// monitor the window is on. The program's manifest asks the same for the
// whole process; a test host may have none.
void use_per_monitor_dpi();

// The monitor the window should open on: the one of the foreground window,
// else the primary one; its work area and its DPI.
struct MonitorArea {
  RECT work_area{};
  UINT dpi = 96;
};
MonitorArea monitor_for_new_window();

// UTF-8 to UTF-16 and back; malformed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tervold::shell::wv2
