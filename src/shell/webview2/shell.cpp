// The WebView2 backend of the window module: one frameless Win32 window with a
// WebView2 controller that shows the embedded page, the page's files served
// through the web view's resource hook under the embedded origin, the page's
// message channel both ways, and the message loop. What is decided about the
// page's messages is shell/page_channel's. Exported through the C table of
// shell/shell_api.h.
//
// Threads: everything here runs on the thread that called create, which
// becomes a single-threaded COM apartment and runs the message loop; the
// runtime calls every handler on it. Only emit and evaluate come from other
// threads, and they reach this one through posted window messages alone.

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/event_queue.h"
#include "shell/first_frame.h"
#include "shell/page_channel.h"
#include "shell/protocol.h"
#include "shell/shell_api.h"
#include "shell/webview2/com_handler.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/webview2_api.h"
#include "shell/webview2/window.h"

namespace tervold::shell {
namespace {

namespace w = wv2;

// A batch this large is one script of a few hundred kilobytes; more waits for
// the next turn of the message loop so that input and drawing stay
// responsive.
constexpr std::size_t kMaxBatch = 8192;

// The window's own messages, posted to it from any thread.
constexpr UINT kDrainMessage = WM_APP + 1;          // hand the waiting items to the page
constexpr UINT kEvaluateMessage = WM_APP + 2;       // lParam: an Evaluation to run
constexpr UINT kDragMessage = WM_APP + 3;           // start the caption drag
constexpr UINT kOpenLinkMessage = WM_APP + 4;       // lParam: a std::string* to open outside
constexpr UINT kProcessFailedMessage = WM_APP + 5;  // wParam: the failed process's kind

// What the loop ends with when the web view is gone for good.
constexpr int kWebViewFailedStatus = 1;

// Where the injected script finds the web view's message channel:
// window.chrome.webview.postMessage.
constexpr char kChannelPath[] = "chrome.webview";

// What the message loop's drain shares with producers on other threads.
struct Delivery {
  std::unique_ptr<EventQueue> queue;
  std::atomic<HWND> window{nullptr};  // null once the window is going
};

}  // namespace
}  // namespace tervold::shell

struct tervold_shell {
  // The record, copied.
  std::string page;
  std::string title;
  bool resizable = false;
  bool takes_focus = true;
  bool see_through = false;  // the page stands on no ground of its own

  tervold::shell::PageChannel channel;
  std::shared_ptr<tervold::shell::Delivery> delivery;

  HINSTANCE module = nullptr;
  HWND window = nullptr;
  bool com_initialised = false;
  tervold::shell::wv2::ComRef<tervold::shell::wv2::ICoreWebView2Environment> environment;
  tervold::shell::wv2::ComRef<tervold::shell::wv2::ICoreWebView2Controller> controller;
  tervold::shell::wv2::ComRef<tervold::shell::wv2::ICoreWebView2> view;
  bool running = false;
  bool web_view_failed = false;  // the user has been told; the loop ends

  // The page's first frame, painted by the window itself from its first
  // WM_PAINT until the page has drawn that frame; the web view waits outside
  // the window's client area meanwhile, so that nothing the page draws
  // before shows. Null: no picture (none in the module, or the page's own).
  HBITMAP frame = nullptr;
  int frame_width = 0;
  int frame_height = 0;
  std::vector<tervold::shell::FrameControl> frame_controls;  // in page pixels
  double frame_zoom = 1.0;                                   // client pixels per page pixel
  bool frame_showing = false;   // until the page has drawn its first frame
  std::string frame_pressed;    // the control the primary button went down on
  bool closed_by_user = false;  // closed on the picture before the loop ran
};

namespace tervold::shell {
namespace {

using w::ComRef;

// The window a test host's evaluate reaches: the last one made. Set on the
// main thread, read by evaluate on any.
std::atomic<HWND> g_watched{nullptr};

tervold_shell* shell_of(HWND window) {
  return reinterpret_cast<tervold_shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Takes a string the runtime allocated.
std::string take_string(LPWSTR text) {
  std::string out = text ? w::narrow(text) : std::string();
  ::CoTaskMemFree(text);
  return out;
}

// ---- the page's files ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of an embedded URI, without query and fragment, percent-decoded.
// Decoding cannot reach outside the table: the path is only a key.
std::string request_path(std::string_view uri) {
  auto rest = uri.substr(kOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_value(rest[i + 1]);
      const int lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    path += rest[i];
  }
  return path.empty() ? "/" : path;
}

struct PageAnswer {
  int status = 404;
  const char* reason = "Not Found";
  std::string content_type = "text/plain";
  std::string body = "Not Found";
};

PageAnswer answer_for(std::string_view uri) {
  PageAnswer answer;
  if (!is_embedded_uri(uri)) return answer;
  const EmbeddedFile* file = find_file(page_files(), request_path(uri));
  if (!file) return answer;
  auto bytes = inflate_file(*file);
  if (!bytes) {
    answer.status = 500;
    answer.reason = "Internal Server Error";
    answer.body = bytes.error().message;
    return answer;
  }
  answer.status = 200;
  answer.reason = "OK";
  answer.content_type = file->content_type;
  answer.body = std::move(*bytes);
  return answer;
}

HRESULT serve_page_file(tervold_shell* shell, w::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<w::ICoreWebView2WebResourceRequest> request;
  HRESULT hr = args->lpVtbl->get_Request(args, request.put());
  if (FAILED(hr)) return hr;
  LPWSTR raw_uri = nullptr;
  hr = request->lpVtbl->get_Uri(request.get(), &raw_uri);
  if (FAILED(hr)) return hr;
  const PageAnswer answer = answer_for(take_string(raw_uri));

  // A copy the response reads from; the runtime keeps its own reference.
  IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                        static_cast<UINT>(answer.body.size()));
  if (!stream) return E_OUTOFMEMORY;
  const std::wstring reason = w::widen(answer.reason);
  const std::wstring headers = w::widen("Content-Type: " + answer.content_type);
  ComRef<w::ICoreWebView2WebResourceResponse> response;
  hr = shell->environment->lpVtbl->CreateWebResourceResponse(shell->environment.get(), stream,
                                                             answer.status, reason.c_str(),
                                                             headers.c_str(), response.put());
  stream->Release();
  if (FAILED(hr)) return hr;
  return args->lpVtbl->put_Response(args, response.get());
}

// ---- the page's requests ----

// The primary button as the user has it (swapped for the left-handed).
bool primary_button_down() {
  const int key = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (::GetAsyncKeyState(key) & 0x8000) != 0;
}

// A drag may only start while the primary button that began it is still
// held; otherwise the window would follow a released pointer. The move loop
// itself starts from the window's own message, after the runtime's handler
// has returned, since it runs a modal loop of its own.
Result<void> start_dragging(tervold_shell* shell) {
  if (!primary_button_down()) return Error{"start dragging: the primary button is not pressed"};
  ::PostMessageW(shell->window, kDragMessage, 0, 0);
  return {};
}

// The window has a fixed size: a double click on a drag handle only brings a
// window that something else maximized back to its size, and maximizes only a
// resizable one.
Result<void> toggle_maximize(tervold_shell* shell) {
  if (::IsZoomed(shell->window)) {
    ::ShowWindow(shell->window, SW_RESTORE);
  } else if (shell->resizable) {
    ::ShowWindow(shell->window, SW_MAXIMIZE);
  }
  return {};
}

void reveal_page(tervold_shell* shell);

WindowCalls window_calls(tervold_shell* shell) {
  WindowCalls calls;
  calls.post = [delivery = shell->delivery](std::string item) {
    return delivery->queue->push(std::move(item));
  };
  calls.minimize = [shell]() -> Result<void> {
    ::ShowWindow(shell->window, SW_MINIMIZE);
    return {};
  };
  calls.start_dragging = [shell] { return start_dragging(shell); };
  calls.toggle_maximize = [shell] { return toggle_maximize(shell); };
  calls.painted = [shell] { reveal_page(shell); };
  return calls;
}

HRESULT on_web_message(tervold_shell* shell, w::ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  if (FAILED(args->lpVtbl->get_Source(args, &raw_source))) return S_OK;
  const std::string source = take_string(raw_source);
  LPWSTR raw_text = nullptr;
  // Not a string: not from the injected script, which posts only strings.
  if (FAILED(args->lpVtbl->TryGetWebMessageAsString(args, &raw_text))) return S_OK;
  receive(shell->channel, take_string(raw_text), source);
  return S_OK;
}

// Items waiting for the page go as one script per batch, in push order.
void drain(tervold_shell* shell) {
  bool more = false;
  auto items = shell->delivery->queue->drain(kMaxBatch, &more);
  if (!items.empty() && shell->view) {
    // Fire and forget: a page that is not (yet) ours has no receiver, and its
    // events are lost as events before a subscription are.
    const std::wstring script = w::widen(batch_script(items));
    shell->view->lpVtbl->ExecuteScript(shell->view.get(), script.c_str(), nullptr);
  }
  if (more) ::PostMessageW(shell->window, kDrainMessage, 0, 0);
}

// ---- navigation and links ----

void open_outside(const std::string& uri) {
  const std::wstring wide = w::widen(uri);
  ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The system's handler may show its own windows or wait for the program it
// starts; neither may happen inside a handler of the web view, so the link
// opens from the window's own message once the handler has returned.
void open_outside_later(tervold_shell* shell, const std::string& uri) {
  auto copy = std::make_unique<std::string>(uri);
  if (::PostMessageW(shell->window, kOpenLinkMessage, 0, reinterpret_cast<LPARAM>(copy.get()))) {
    copy.release();
  }
}

HRESULT on_navigation_starting(tervold_shell* shell,
                               w::ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  NavigationRequest r;
  if (SUCCEEDED(args->lpVtbl->get_Uri(args, &raw_uri))) r.uri = take_string(raw_uri);
  // A link meant for elsewhere arrives as a new-window request; here only
  // the page's own navigations, which must stay in the embedded origin.
  if (decide_navigation(r, shell->channel.open_schemes) != NavigationVerdict::kAllow) {
    args->lpVtbl->put_Cancel(args, TRUE);
  }
  return S_OK;
}

HRESULT on_new_window(tervold_shell* shell, w::ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  NavigationRequest r;
  if (SUCCEEDED(args->lpVtbl->get_Uri(args, &raw_uri))) r.uri = take_string(raw_uri);
  BOOL by_user = FALSE;
  args->lpVtbl->get_IsUserInitiated(args, &by_user);
  // The runtime raises this for a link with target _blank or clicked with
  // Ctrl or Shift, and for window.open; a user's click on a link is the
  // primary button's.
  r.new_window = true;
  r.link_click = by_user != FALSE;
  r.mouse_button = by_user ? 1 : 0;
  if (decide_navigation(r, shell->channel.open_schemes) == NavigationVerdict::kOpenOutside) {
    open_outside_later(shell, r.uri);
  }
  // Handled without a new web view: no second window, ever.
  args->lpVtbl->put_Handled(args, TRUE);
  return S_OK;
}

// ---- the web view's processes ----

// Whether the page is gone with a process of this kind. A page that hangs
// may recover, and the runtime restarts its GPU and helper processes by
// itself; but without its browser process the controller is closed, and
// without its render process the page is blank. Loading the page again
// would start a second run from its start, so the window ends instead, and
// the next start installs again as after any cut run.
bool ends_the_page(w::COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  return kind == w::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
         kind == w::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
}

HRESULT on_process_failed(tervold_shell* shell, w::ICoreWebView2ProcessFailedEventArgs* args) {
  w::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->lpVtbl->get_ProcessFailedKind(args, &kind)) || !ends_the_page(kind)) return S_OK;
  // The box is a modal loop of its own: not inside the runtime's handler.
  ::PostMessageW(shell->window, kProcessFailedMessage, static_cast<WPARAM>(kind), 0);
  return S_OK;
}

void end_failed_web_view(tervold_shell* shell, w::COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (shell->web_view_failed) return;
  shell->web_view_failed = true;
  // An empty frameless window would stay behind as a taskbar button only.
  ::ShowWindow(shell->window, SW_HIDE);
  const char* what = kind == w::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                         ? "its browser process ended"
                         : "the page's process ended";
  const std::string text =
      "The window's web view (Microsoft Edge WebView2) stopped: " + std::string(what) +
      ".\n\nStart " + shell->title + " again to finish setting it up.";
  ::MessageBoxW(nullptr, w::widen(text).c_str(), w::widen(shell->title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  ::PostQuitMessage(kWebViewFailedStatus);
}

// ---- the window ----

// The web view fills the client area once the page has drawn its first
// frame; before, it waits just below it, where the window clips it away: it
// lays out and draws at its real size, and nothing of it shows.
void fit_view(tervold_shell* shell) {
  if (!shell->controller) return;
  RECT client{};
  ::GetClientRect(shell->window, &client);
  if (shell->frame_showing) ::OffsetRect(&client, 0, client.bottom - client.top);
  shell->controller->lpVtbl->put_Bounds(shell->controller.get(), client);
}

// ---- the first frame ----

void drop_frame(tervold_shell* shell) {
  if (shell->frame) ::DeleteObject(shell->frame);
  shell->frame = nullptr;
  shell->frame_width = shell->frame_height = 0;
}

// The picture at the client area's size; dpi the monitor's, text the user's
// text scale. Without one the window paints nothing of its own.
void prepare_frame(tervold_shell* shell, UINT dpi, double text) {
  drop_frame(shell);
  const EmbeddedTable table = first_frame_files();
  if (table.count == 0) return;
  RECT client{};
  ::GetClientRect(shell->window, &client);
  const double zoom = dpi / 96.0 * text;
  auto picture =
      first_frame_for(table, client.right - client.left, client.bottom - client.top, zoom);
  if (!picture) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture->width;
  info.bmiHeader.biHeight = -picture->height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return;
  // B, G, R and premultiplied alpha: what the window's alpha takes as it is.
  // On an opaque window the page stands on the web view's white ground, so
  // the picture's see-through corners are that white too, never black.
  auto* out = static_cast<std::uint8_t*>(bits);
  std::copy(picture->pixels.begin(), picture->pixels.end(), out);
  if (!shell->see_through) {
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
      const int clear = 255 - out[i + 3];
      for (int c = 0; c < 3; ++c)
        out[i + c] = static_cast<std::uint8_t>(std::min(255, out[i + c] + clear));
      out[i + 3] = 255;
    }
  }
  shell->frame = bitmap;
  shell->frame_width = picture->width;
  shell->frame_height = picture->height;
  shell->frame_zoom = zoom;
  shell->frame_controls = frame_controls(table);
}

void paint_frame(tervold_shell* shell) {
  PAINTSTRUCT paint{};
  HDC target = ::BeginPaint(shell->window, &paint);
  if (target && shell->frame && shell->frame_showing) {
    HDC source = ::CreateCompatibleDC(target);
    HGDIOBJ before = ::SelectObject(source, shell->frame);
    // A straight copy keeps the picture's alpha, which the window's
    // see-through ground shows as it is.
    ::BitBlt(target, 0, 0, shell->frame_width, shell->frame_height, source, 0, 0, SRCCOPY);
    ::SelectObject(source, before);
    ::DeleteDC(source);
  }
  ::EndPaint(shell->window, &paint);
}

// The page has drawn its first frame: the web view takes the client area.
void reveal_page(tervold_shell* shell) {
  if (!shell->frame_showing) return;
  shell->frame_showing = false;
  fit_view(shell);
  drop_frame(shell);
}

// The user closed the window: the application ends as close_app ends it,
// also while the window is still being built (the build then stops, and the
// loop ends at once with the same status).
void end_by_user(tervold_shell* shell) {
  if (!shell->running) shell->closed_by_user = true;
  ::PostQuitMessage(0);
}

std::string frame_control_at(tervold_shell* shell, LPARAM client_point) {
  const double x = GET_X_LPARAM(client_point) / shell->frame_zoom;
  const double y = GET_Y_LPARAM(client_point) / shell->frame_zoom;
  return std::string(control_at(shell->frame_controls, x, y));
}

// Over the picture, a press on a button acts on release, as the page's; a
// press anywhere else moves the window, as the page's drag handles do.
LRESULT frame_hit_test(tervold_shell* shell, LPARAM screen_point) {
  POINT at{GET_X_LPARAM(screen_point), GET_Y_LPARAM(screen_point)};
  ::ScreenToClient(shell->window, &at);
  RECT client{};
  ::GetClientRect(shell->window, &client);
  if (!::PtInRect(&client, at)) return HTNOWHERE;
  return frame_control_at(shell, MAKELPARAM(at.x, at.y)).empty() ? HTCAPTION : HTCLIENT;
}

struct Evaluation {
  std::string script;
  void (*done)(void*, const char*) = nullptr;
  void* user = nullptr;
};

void run_evaluation(tervold_shell* shell, std::unique_ptr<Evaluation> e) {
  if (!shell->view) {
    e->done(e->user, nullptr);
    return;
  }
  const std::wstring script = w::widen(e->script);
  auto done = std::shared_ptr<Evaluation>(std::move(e));
  auto handler = w::make_handler<w::ICoreWebView2ExecuteScriptCompletedHandler>(
      [done](HRESULT hr, LPCWSTR result) -> HRESULT {
        if (FAILED(hr) || !result) {
          done->done(done->user, nullptr);
          return S_OK;
        }
        // The value as a string, like the GTK backend's: a string's own
        // text, anything else as JSON.
        std::string text = w::narrow(result);
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_string()) text = value.get<std::string>();
        done->done(done->user, text.c_str());
        return S_OK;
      });
  if (FAILED(
          shell->view->lpVtbl->ExecuteScript(shell->view.get(), script.c_str(), handler.get()))) {
    done->done(done->user, nullptr);
  }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  tervold_shell* shell = shell_of(window);
  if (!shell) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kDrainMessage:
      drain(shell);
      return 0;
    case kEvaluateMessage:
      run_evaluation(shell, std::unique_ptr<Evaluation>(reinterpret_cast<Evaluation*>(lparam)));
      return 0;
    case kOpenLinkMessage: {
      const std::unique_ptr<std::string> uri(reinterpret_cast<std::string*>(lparam));
      open_outside(*uri);
      return 0;
    }
    case kProcessFailedMessage:
      end_failed_web_view(shell, static_cast<w::COREWEBVIEW2_PROCESS_FAILED_KIND>(wparam));
      return 0;
    case kDragMessage:
      if (primary_button_down()) {
        POINT at{};
        ::GetCursorPos(&at);
        ::ReleaseCapture();
        ::SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
      }
      return 0;
    case WM_SIZE:
      fit_view(shell);
      return 0;
    case WM_PAINT:
      paint_frame(shell);
      return 0;
    case WM_NCHITTEST:
      if (shell->frame_showing) return frame_hit_test(shell, lparam);
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_LBUTTONDOWN:
      if (shell->frame_showing) {
        shell->frame_pressed = frame_control_at(shell, lparam);
        ::SetCapture(window);
      }
      return 0;
    case WM_LBUTTONUP: {
      const std::string pressed = std::move(shell->frame_pressed);
      shell->frame_pressed.clear();
      if (::GetCapture() == window) ::ReleaseCapture();
      if (!shell->frame_showing || pressed.empty() || frame_control_at(shell, lparam) != pressed) {
        return 0;
      }
      if (pressed == "close") {
        end_by_user(shell);
      } else if (pressed == "minimize") {
        ::ShowWindow(window, SW_MINIMIZE);
      }
      return 0;
    }
    case WM_MOVE:
      if (shell->controller) {
        shell->controller->lpVtbl->NotifyParentWindowPositionChanged(shell->controller.get());
      }
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system's suggestion keeps
      // the logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      w::set_window_icons(window, shell->module, HIWORD(wparam));
      return 0;
    }
    case WM_SETFOCUS:
      if (shell->controller) {
        shell->controller->lpVtbl->MoveFocus(shell->controller.get(),
                                             w::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the web view paints everything; where it paints nothing, the desktop shows
    case WM_CLOSE:
      // Closing the window by the system (Alt+F4, the taskbar) ends the
      // application like close_app; while the window is built only once it
      // shows (its picture).
      if (shell->running || shell->frame_showing) end_by_user(shell);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// ---- building ----

// Runs the message loop until done() holds. False when the loop was asked to
// end meanwhile (the request is kept for the real loop).
template <class Done>
bool pump_until(Done done) {
  MSG msg;
  while (!done()) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (got < 0) return false;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return true;
}

// What a completion handler hands back. The handler shares it with the
// waiting frame: a wait that ends early (the loop was asked to end) leaves
// the runtime holding a handler that may still be called, and it must find
// live state, not a frame that has returned.
template <class T>
struct Completion {
  bool done = false;
  HRESULT result = E_PENDING;
  T value{};
};

// Waits for completion's handler; the outcome as one HRESULT.
template <class T>
HRESULT wait_for(HRESULT started, const std::shared_ptr<Completion<T>>& completion) {
  if (FAILED(started)) return started;
  if (!pump_until([&completion] { return completion->done; })) return E_ABORT;
  return completion->result;
}

// The desktop shows through where the page paints nothing: the window's
// alpha counts once blur-behind is on for an empty region (which blurs
// nothing). Without composition the page stands on its own ground.
void let_desktop_through(HWND window) {
  using Fn = HRESULT(WINAPI*)(HWND, const void*);
  static HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto enable = dwm ? reinterpret_cast<Fn>(reinterpret_cast<void*>(
                                ::GetProcAddress(dwm, "DwmEnableBlurBehindWindow")))
                          : nullptr;
  if (!enable) return;
  struct {
    DWORD flags;
    BOOL enable;
    HRGN region;
    BOOL transition_on_maximized;
  } blur{0x1 | 0x2 /* DWM_BB_ENABLE | DWM_BB_BLURREGION */, TRUE, ::CreateRectRgn(0, 0, -1, -1),
         FALSE};
  enable(window, &blur);
  ::DeleteObject(blur.region);
}

std::wstring web_data_folder(const tervold_window_config* config) {
  if (config->web_data_dir && *config->web_data_dir) return w::widen(config->web_data_dir);
  // Never the program's folder, which is WebView2's default.
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  return std::wstring(temp, n) + L"tervold-webview";
}

struct Failure {
  std::string reason;
  bool runtime = false;  // the web view's runtime is missing or failed
};

// The window cannot be shown: a GUI program's standard error is read by
// nobody, so the user hears of every such failure in a box as well.
void tell_user(const tervold_window_config* config, const Failure& failure) {
  const std::string text =
      failure.runtime ? "The Microsoft Edge WebView2 Runtime is needed to show this window.\n\n" +
                            failure.reason + "\n\nIt is available from " + w::kRuntimeDownloadUrl
                      : "The window cannot be opened.\n\n" + failure.reason;
  ::MessageBoxW(nullptr, w::widen(text).c_str(), w::widen(config->title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

Result<ComRef<w::ICoreWebView2Environment>> make_environment(const tervold_window_config* config,
                                                             Failure* failure) {
  auto folder = w::this_module_folder();
  if (!folder) return folder.error();
  failure->runtime = true;
  auto factory = w::find_environment_factory(*folder);
  if (!factory) return factory.error();
  // The runtime reads this when it starts its browser: the page's first
  // frame is see-through, not white, before the controller's own colour
  // applies.
  if (config->transparent) ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"0");

  auto completion = std::make_shared<Completion<ComRef<w::ICoreWebView2Environment>>>();
  auto handler = w::make_handler<w::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [completion](HRESULT hr, w::ICoreWebView2Environment* created) -> HRESULT {
        completion->result = hr;
        // The runtime's entry point hands over an object to be asked for
        // the environment, as its loader does.
        if (SUCCEEDED(hr) && created) {
          completion->result = w::query(created, completion->value.put());
        }
        completion->done = true;
        return S_OK;
      });
  const std::wstring data_folder = web_data_folder(config);
  HRESULT hr = wait_for(factory->create(data_folder.c_str(), handler.get()), completion);
  if (SUCCEEDED(hr) && !completion->value) hr = E_POINTER;
  if (FAILED(hr)) return Error{w::environment_failure_text(*factory, hr)};
  return std::move(completion->value);
}

Result<ComRef<w::ICoreWebView2Controller>> make_controller(w::ICoreWebView2Environment* environment,
                                                           HWND window, bool private_browsing) {
  auto completion = std::make_shared<Completion<ComRef<w::ICoreWebView2Controller>>>();
  auto handler = w::make_handler<w::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [completion](HRESULT hr, w::ICoreWebView2Controller* created) -> HRESULT {
        completion->result = hr;
        if (SUCCEEDED(hr)) completion->value = ComRef<w::ICoreWebView2Controller>::share(created);
        completion->done = true;
        return S_OK;
      });
  // Private mode needs a runtime of 2022 or later; an older one gets an
  // ordinary profile in the web view's folder rather than no window.
  HRESULT hr = E_NOINTERFACE;
  ComRef<w::ICoreWebView2Environment10> environment10;
  ComRef<w::ICoreWebView2ControllerOptions> options;
  if (SUCCEEDED(w::query(environment, environment10.put())) &&
      SUCCEEDED(environment10->lpVtbl->CreateCoreWebView2ControllerOptions(environment10.get(),
                                                                           options.put()))) {
    options->lpVtbl->put_IsInPrivateModeEnabled(options.get(), private_browsing ? TRUE : FALSE);
    hr = environment10->lpVtbl->CreateCoreWebView2ControllerWithOptions(
        environment10.get(), window, options.get(), handler.get());
  } else {
    hr = environment->lpVtbl->CreateCoreWebView2Controller(environment, window, handler.get());
  }
  hr = wait_for(hr, completion);
  if (SUCCEEDED(hr) && !completion->value) hr = E_POINTER;
  if (FAILED(hr)) return Error{"the web view cannot be created: " + w::hresult_text(hr)};
  return std::move(completion->value);
}

void apply_settings(w::ICoreWebView2* view, const tervold_window_config* config) {
  ComRef<w::ICoreWebView2Settings> settings;
  if (FAILED(view->lpVtbl->get_Settings(view, settings.put())) || !settings) return;
  auto* s = settings.get();
  s->lpVtbl->put_IsScriptEnabled(s, TRUE);
  s->lpVtbl->put_IsWebMessageEnabled(s, TRUE);
  s->lpVtbl->put_AreHostObjectsAllowed(s, FALSE);
  s->lpVtbl->put_AreDefaultContextMenusEnabled(s, FALSE);
  s->lpVtbl->put_IsStatusBarEnabled(s, FALSE);
  s->lpVtbl->put_AreDevToolsEnabled(s, config->developer_tools ? TRUE : FALSE);
  // Ctrl with plus, minus, 0 or the wheel, and pinching.
  s->lpVtbl->put_IsZoomControlEnabled(s, config->zoom_shortcuts ? TRUE : FALSE);
  // The browser's own keys (reload, find, print, and F12 for the tools) would
  // reload the page, which would start a second run, or open what the record
  // keeps closed; development builds keep them with the tools.
  ComRef<w::ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(w::query(s, settings3.put()))) {
    settings3->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(settings3.get(),
                                                            config->developer_tools ? TRUE : FALSE);
  }
}

// The page's script, only in the top frame of the embedded origin: a frame
// of another origin must never learn the secret.
std::wstring injected_script(const std::string& nonce) {
  const std::string guard =
      "if (window === window.top && window.location.origin === '" + std::string(kOrigin) + "') ";
  return w::widen(guard + "{\n" + bridge_script(nonce, kChannelPath) + "\n}");
}

Result<void> connect_view(tervold_shell* shell, const tervold_window_config* config) {
  auto* view = shell->view.get();
  apply_settings(view, config);
  w::EventRegistrationToken token{};

  auto navigation = w::make_handler<w::ICoreWebView2NavigationStartingEventHandler>(
      [shell](w::ICoreWebView2*, w::ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(shell, args);
      });
  auto new_window = w::make_handler<w::ICoreWebView2NewWindowRequestedEventHandler>(
      [shell](w::ICoreWebView2*, w::ICoreWebView2NewWindowRequestedEventArgs* args) {
        return on_new_window(shell, args);
      });
  auto resource = w::make_handler<w::ICoreWebView2WebResourceRequestedEventHandler>(
      [shell](w::ICoreWebView2*, w::ICoreWebView2WebResourceRequestedEventArgs* args) {
        return serve_page_file(shell, args);
      });
  auto message = w::make_handler<w::ICoreWebView2WebMessageReceivedEventHandler>(
      [shell](w::ICoreWebView2*, w::ICoreWebView2WebMessageReceivedEventArgs* args) {
        return on_web_message(shell, args);
      });
  auto failed = w::make_handler<w::ICoreWebView2ProcessFailedEventHandler>(
      [shell](w::ICoreWebView2*, w::ICoreWebView2ProcessFailedEventArgs* args) {
        return on_process_failed(shell, args);
      });
  auto added = std::make_shared<Completion<bool>>();
  auto added_handler =
      w::make_handler<w::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [added](HRESULT hr, LPCWSTR) -> HRESULT {
            added->result = hr;
            added->done = true;
            return S_OK;
          });

  HRESULT hr = view->lpVtbl->add_NavigationStarting(view, navigation.get(), &token);
  if (SUCCEEDED(hr)) hr = view->lpVtbl->add_NewWindowRequested(view, new_window.get(), &token);
  if (SUCCEEDED(hr)) hr = view->lpVtbl->add_WebResourceRequested(view, resource.get(), &token);
  if (SUCCEEDED(hr)) hr = view->lpVtbl->add_WebMessageReceived(view, message.get(), &token);
  if (SUCCEEDED(hr)) hr = view->lpVtbl->add_ProcessFailed(view, failed.get(), &token);
  // Every request of the page comes here: the embedded files under their
  // origin, and a 404 for anything else, so the page reaches no network.
  if (SUCCEEDED(hr)) {
    hr = view->lpVtbl->AddWebResourceRequestedFilter(view, L"*",
                                                     w::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(hr)) return Error{"the web view refuses the page's set-up: " + w::hresult_text(hr)};
  // The bridge is in place only once the runtime says so: a page that loaded
  // before would have no channel, and the first start would wait for ever.
  const std::wstring script = injected_script(shell->channel.nonce);
  hr = wait_for(
      view->lpVtbl->AddScriptToExecuteOnDocumentCreated(view, script.c_str(), added_handler.get()),
      added);
  if (FAILED(hr)) return Error{"the web view refuses the page's bridge: " + w::hresult_text(hr)};
  return {};
}

// The user's text size above 100 % enlarges the whole page, not only its
// text: the runtime rasterizes at the monitor's scale times the text scale.
// The window grows by the same factor, so the page keeps its designed layout
// at the size the user asked for. Returns that factor, 1 when there is none.
double text_scale_of(w::ICoreWebView2Controller* controller, UINT dpi) {
  ComRef<w::ICoreWebView2Controller3> controller3;
  double scale = 0;
  if (FAILED(w::query(controller, controller3.put())) ||
      FAILED(controller3->lpVtbl->get_RasterizationScale(controller3.get(), &scale))) {
    return 1.0;
  }
  const double text = scale * 96.0 / dpi;
  // Windows offers 100 % to 225 %; anything else is not a text scale.
  if (!(text > 1.0 && text <= 2.25 + 1e-6)) return 1.0;
  return text;
}

void configure_controller(tervold_shell* shell, const tervold_window_config* config) {
  auto* controller = shell->controller.get();
  ComRef<w::ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(w::query(controller, controller2.put()))) {
    // Transparent where the page paints nothing; otherwise a white ground.
    const w::COREWEBVIEW2_COLOR ground = config->transparent
                                             ? w::COREWEBVIEW2_COLOR{0, 0, 0, 0}
                                             : w::COREWEBVIEW2_COLOR{255, 255, 255, 255};
    controller2->lpVtbl->put_DefaultBackgroundColor(controller2.get(), ground);
  }
  // Files dropped on the window would navigate the web view to them.
  ComRef<w::ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(w::query(controller, controller4.put()))) {
    controller4->lpVtbl->put_AllowExternalDrop(controller4.get(), FALSE);
  }
  fit_view(shell);
  controller->lpVtbl->put_IsVisible(controller, TRUE);
}

void destroy_shell(tervold_shell* shell);

tervold_shell* create_shell(const tervold_window_config* config, tervold_command_fn handler,
                            void* user, char* error, size_t error_size) {
  Failure failure;
  auto fail = [&](tervold_shell* partial, std::string reason) -> tervold_shell* {
    failure.reason = std::move(reason);
    // A web view that died while it was being set up has told the user.
    if (!partial || !partial->web_view_failed) tell_user(config, failure);
    copy_error(error, error_size, failure.reason);
    destroy_shell(partial);
    return nullptr;
  };

  auto channel = open_channel(config, handler, user);
  if (!channel) return fail(nullptr, channel.error().message);
  auto shell = std::make_unique<tervold_shell>();
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return fail(nullptr, "the calling thread cannot be a single-threaded apartment: " +
                             w::hresult_text(com));
  }
  shell->com_initialised = true;
  shell->page = config->page;
  shell->title = config->title;
  shell->resizable = config->resizable != 0;
  shell->takes_focus = config->takes_focus != 0;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&window_proc)), &shell->module);

  shell->delivery = std::make_shared<Delivery>();
  std::weak_ptr<Delivery> weak = shell->delivery;
  shell->delivery->queue = std::make_unique<EventQueue>([weak] {
    if (auto delivery = weak.lock()) {
      if (HWND window = delivery->window.load()) ::PostMessageW(window, kDrainMessage, 0, 0);
    }
  });
  shell->channel = std::move(*channel);
  shell->channel.shell = shell.get();
  shell->channel.calls = window_calls(shell.get());

  // The window: shown at once with the picture of the page's first frame
  // when the module has one, else once the web view is in it.
  w::use_per_monitor_dpi();
  auto window_class = w::register_window_class(shell->module, window_proc);
  if (!window_class) return fail(shell.release(), window_class.error().message);
  const auto monitor = w::monitor_for_new_window();
  const auto at = w::placement_for(config->width, config->height, monitor.dpi, monitor.work_area,
                                   config->centred != 0);
  const std::wstring title = w::widen(config->title);
  shell->window = ::CreateWindowExW(w::window_ex_style(*config), *window_class, title.c_str(),
                                    w::window_style(*config), at.x, at.y, at.width, at.height,
                                    nullptr, nullptr, shell->module, shell.get());
  if (!shell->window) {
    return fail(shell.release(), w::win32_failure("cannot create the window", ::GetLastError()));
  }
  shell->delivery->window.store(shell->window);
  w::set_window_icons(shell->window, shell->module, monitor.dpi);
  shell->see_through = config->transparent != 0;
  if (config->transparent) let_desktop_through(shell->window);

  // The page's first frame shows at once, from the window's own picture,
  // while the web view's browser starts (often the longer part); the user
  // may already move or close the window.
  auto show = [&] {
    ::ShowWindow(shell->window, config->takes_focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (config->takes_focus) ::SetForegroundWindow(shell->window);
  };
  prepare_frame(shell.get(), monitor.dpi, 1.0);
  shell->frame_showing = shell->frame != nullptr;
  if (shell->frame_showing) {
    show();
    ::UpdateWindow(shell->window);
  }
  // Closed on the picture while a step was awaited: the build stops there,
  // and the loop ends at once with the user's 0. Nothing has started.
  auto closed = [&] { return shell->closed_by_user; };

  auto environment = make_environment(config, &failure);
  if (!environment && closed()) return shell.release();
  if (!environment) return fail(shell.release(), environment.error().message);
  failure.runtime = false;
  shell->environment = std::move(*environment);
  auto controller =
      make_controller(shell->environment.get(), shell->window, config->private_browsing != 0);
  if (!controller && closed()) return shell.release();
  if (!controller) return fail(shell.release(), controller.error().message);
  shell->controller = std::move(*controller);
  HRESULT hr =
      shell->controller->lpVtbl->get_CoreWebView2(shell->controller.get(), shell->view.put());
  if (FAILED(hr) || !shell->view) {
    return fail(shell.release(), "the web view cannot be created: " + w::hresult_text(hr));
  }
  if (auto connected = connect_view(shell.get(), config); !connected) {
    if (closed()) return shell.release();
    return fail(shell.release(), connected.error().message);
  }
  if (const double text = text_scale_of(shell->controller.get(), monitor.dpi); text > 1.0) {
    const auto larger = w::placement_for(static_cast<int>(config->width * text + 0.5),
                                         static_cast<int>(config->height * text + 0.5), monitor.dpi,
                                         monitor.work_area, config->centred != 0);
    ::SetWindowPos(shell->window, nullptr, larger.x, larger.y, larger.width, larger.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // The picture of the page at the size it now has.
    if (shell->frame_showing) {
      prepare_frame(shell.get(), monitor.dpi, text);
      shell->frame_showing = shell->frame != nullptr;
      fit_view(shell.get());
      ::InvalidateRect(shell->window, nullptr, FALSE);
    }
  }
  configure_controller(shell.get(), config);

  if (!shell->frame_showing) show();
  if (config->takes_focus) {
    shell->controller->lpVtbl->MoveFocus(shell->controller.get(),
                                         w::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  const std::wstring start = w::widen(std::string(kOrigin) + "/" + shell->page);
  hr = shell->view->lpVtbl->Navigate(shell->view.get(), start.c_str());
  if (FAILED(hr)) return fail(shell.release(), "cannot load the page: " + w::hresult_text(hr));
  g_watched.store(shell->window);
  return shell.release();
}

int run_shell(tervold_shell* shell) {
  shell->running = true;
  MSG msg{};
  int status = 0;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) {
      status = 1;
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  shell->running = false;
  return status;
}

int request_exit(tervold_shell* shell, int status) {
  if (!shell->running) return 0;
  ::PostQuitMessage(status);
  return 1;
}

int emit_event(tervold_shell* shell, const char* event, const char* payload_json) {
  return send_event(shell->channel, event, payload_json) ? 1 : 0;
}

void destroy_shell(tervold_shell* shell) {
  if (!shell) return;
  HWND watched = shell->window;
  g_watched.compare_exchange_strong(watched, nullptr);
  if (shell->delivery) {
    shell->delivery->window.store(nullptr);
    shell->delivery->queue->close();
  }
  if (shell->controller) shell->controller->lpVtbl->Close(shell->controller.get());
  shell->view.reset();
  shell->controller.reset();
  shell->environment.reset();
  if (shell->window) {
    ::SetWindowLongPtrW(shell->window, GWLP_USERDATA, 0);
    ::DestroyWindow(shell->window);
  }
  drop_frame(shell);
  const bool uninitialise = shell->com_initialised;
  delete shell;
  if (uninitialise) ::CoUninitialize();
}

int evaluate(const char* script, void (*done)(void*, const char*), void* user) {
  if (!script || !done) return 0;
  // A window that has gone takes no message.
  HWND window = g_watched.load();
  if (!window) return 0;
  auto e = std::make_unique<Evaluation>(Evaluation{script, done, user});
  if (!::PostMessageW(window, kEvaluateMessage, 0, reinterpret_cast<LPARAM>(e.get()))) return 0;
  e.release();
  return 1;
}

const tervold_shell_api kApi = {
    TERVOLD_SHELL_ABI_VERSION,
    create_shell,
    run_shell,
    request_exit,
    emit_event,
    destroy_shell,
    evaluate,
};

}  // namespace
}  // namespace tervold::shell

#ifdef TERVOLD_SHELL_BUILTIN
extern "C" const tervold_shell_api* tervold_shell_builtin(void) { return &tervold::shell::kApi; }
#else
extern "C" TERVOLD_SHELL_EXPORT const tervold_shell_api* tervold_shell_entry(void) {
  return &tervold::shell::kApi;
}
#endif
