/*
 * Works out where and how large a shell window opens, which styles, class and icons it has, and
 * converts text between UTF-8 and UTF-16. The monitor query yields a work area and DPI in the form
 * the placement step takes, which scales the logical size before positioning it. A thread should
 * set its DPI awareness before it measures anything, because Windows reports scaled values to
 * threads that are not aware. Newer system functions are looked up at run time, so the program
 * still starts where they do not exist.
 */
#include "shell/webview2/window.h"

#include <algorithm>

#include "shell/webview2/resource.h"
#include "shell/webview2/runtime.h"

namespace tervold::shell::wv2 {
namespace {

constexpr wchar_t kClassName[] = L"TervoldShellWindow";

// MulDiv keeps a 64-bit intermediate product and rounds to nearest: 15 at 120 dpi is 18.75, so 19.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// Placed so that [start, start + size) lies in [low, high) when it fits, and
// starts at low when it does not.
int centred_in(LONG low, LONG high, int size) {
  // Negative when the window is larger than the area. From 1920 to 3840, size 1000 leaves 920 and
  // starts at 2380; size 2000 leaves -80 and starts at 1920.
  const LONG free = high - low - size;
  return static_cast<int>(free > 0 ? low + free / 2 : low);
}

HICON load_icon(HINSTANCE module, int size) {
  // LR_SHARED leaves the handle with the system, so callers must not destroy it.
  return static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(TERVOLD_SHELL_ICON), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

// GetSystemMetricsForDpi exists from Windows 10 1607 on; older systems scale
// the system DPI's metric.
int metric_for_dpi(int index, UINT dpi) {
  using Fn = int(WINAPI*)(int, UINT);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  if (fn) return fn(index, dpi);
  return ::GetSystemMetrics(index);
}

}  // namespace

Placement placement_for(int logical_width, int logical_height, UINT dpi, const RECT& work_area,
                        bool centred) {
  Placement p;
  p.width = scaled(logical_width, dpi);
  p.height = scaled(logical_height, dpi);
  // Centring needs the scaled size: 800x600 at 144 dpi is 1200x900, which in a 1920x1040 area at
  // the origin lands at (360, 70).
  if (centred) {
    p.x = centred_in(work_area.left, work_area.right, p.width);
    p.y = centred_in(work_area.top, work_area.bottom, p.height);
  } else {
    p.x = static_cast<int>(work_area.left);
    p.y = static_cast<int>(work_area.top);
  }
  return p;
}

DWORD window_style(const tervold_window_config& config) {
  // WS_CLIPCHILDREN keeps the window's own painting off its child windows.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (config.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  if (config.decorated) style |= WS_CAPTION;
  return style;
}

DWORD window_ex_style(const tervold_window_config& config) {
  return config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
}

Result<const wchar_t*> register_window_class(HINSTANCE module, WNDPROC window_proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // Registering the same name twice would fail, so a later call returns here; the class then keeps
  // the window_proc of the first call.
  if (::GetClassInfoExW(module, kClassName, &existing)) return kClassName;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  wc.hIcon = load_icon(module, ::GetSystemMetrics(SM_CXICON));
  wc.hIconSm = load_icon(module, ::GetSystemMetrics(SM_CXSMICON));
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kClassName;
  if (!::RegisterClassExW(&wc)) {
    return Error{win32_failure("cannot register the window class", ::GetLastError())};
  }
  return kClassName;
}

void set_window_icons(HWND window, HINSTANCE module, UINT dpi) {
  // Sending a null icon would remove the current one, so a failed load sends nothing.
  if (HICON big = load_icon(module, metric_for_dpi(SM_CXICON, dpi))) {
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  }
  if (HICON small = load_icon(module, metric_for_dpi(SM_CXSMICON, dpi))) {
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
}

void use_per_monitor_dpi() {
  using Fn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  if (!fn) return;  // before Windows 10 1607: the manifest's setting holds
  // Returns null where version 2 is unknown, and the older per-monitor context is tried instead.
  if (!fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

MonitorArea monitor_for_new_window() {
  // There may be no foreground window; the flag then selects the primary monitor.
  HMONITOR monitor = ::MonitorFromWindow(::GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY);
  MonitorArea area;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && ::GetMonitorInfoW(monitor, &info)) {
    area.work_area = info.rcWork;
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area.work_area, 0);
  }
  // GetDpiForMonitor lives in shcore.dll, which Windows 8.1 brought.
  using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Searched for in the system directory only, and never unloaded, so the function pointer stays
  // valid.
  static HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto fn = shcore ? reinterpret_cast<Fn>(reinterpret_cast<void*>(
                               ::GetProcAddress(shcore, "GetDpiForMonitor")))
                         : nullptr;
  UINT x = 0;
  UINT y = 0;
  if (fn && monitor && SUCCEEDED(fn(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) {
    area.dpi = x;
  } else {
    // Falls back to the DPI of the screen's device context, which is not specific to the chosen
    // monitor.
    HDC screen = ::GetDC(nullptr);
    area.dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
    ::ReleaseDC(nullptr, screen);
  }
  return area;
}

std::wstring widen(std::string_view utf8) {
  // The conversion call treats a zero length as an error, so empty text returns early.
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The first call only measures. With an explicit length, n counts no terminator: the two bytes
  // of "é" give 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

}  // namespace tervold::shell::wv2
