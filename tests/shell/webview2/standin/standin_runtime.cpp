// The stand-in WebView2 runtime (see standin.h). Built as WebView2Loader.dll
// so that the window finds it where it looks for the real loader. Each object
// is a struct whose first member is its interface, so the interface pointer
// is the object's address; the objects fill the tables of webview2_api.h.

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "shell/webview2/com_handler.h"
#include "shell/webview2/webview2_api.h"
#include "standin/standin.h"

namespace {

namespace w = tervold::shell::wv2;
using nlohmann::json;
using w::ComRef;

// The first call only measures, the second fills the string. The length is passed explicitly, so n
// counts no terminator and the result holds exactly the converted bytes: L"é" gives n = 2. Empty
// input returns early because the API treats a length of 0 as an error.
std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// The reverse of narrow, with the same measure-then-fill calls: the two UTF-8 bytes of "é" become
// one wchar_t. Empty input again has to skip the API, which rejects a length of 0.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Copies by length and adds the terminator itself, since a string_view need not end in one. L"GET"
// takes 4 wchar_t, the last of them zero. The memory comes from the COM task allocator, so whoever
// receives the string frees it with CoTaskMemFree.
LPWSTR co_string(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

// Copies by length, so a body with zero bytes inside survives whole; its true size has to travel
// separately, as body_size does in api_request. The added zero lets plain text be read as a C
// string.
char* co_bytes(std::string_view bytes) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(bytes.size() + 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  return copy;
}

// Gives an empty string when the variable is unset, set to nothing, or does not fit. On a short
// buffer the API returns the size it needs, which is at least sizeof buf, so the test on n also
// catches values of 1024 bytes and more.
std::string env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// ---- what is recorded ----

struct Record {
  // What api_state dumps for the test. While it is empty no run has begun, and the entry points
  // test for that to decide whether reset_state must lay out the keys first.
  json state = json::object();
  ComRef<w::ICoreWebView2ProcessFailedEventHandler> process_failed;
  // Stays 0 until create_environment has passed its checks. While it is 0, check_thread accepts
  // any single-threaded apartment.
  DWORD thread = 0;  // the thread the environment was made on: the only one served
  ComRef<w::ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  ComRef<w::ICoreWebView2NewWindowRequestedEventHandler> new_window;
  ComRef<w::ICoreWebView2WebResourceRequestedEventHandler> resource;
  ComRef<w::ICoreWebView2WebMessageReceivedEventHandler> message;
  // The patterns raise_request matches against. The copy under "filters" in state also carries the
  // context and is there for the test to read.
  std::vector<std::wstring> filters;  // URI patterns
  // Null until create_controller's completion runs. The functions that raise events test it first,
  // because a handler is passed the view as the sender.
  struct View* view = nullptr;        // the one web view, not owned
  // Made in create_controller itself, so it exists before the controller is handed over.
  HWND view_window = nullptr;
};

Record& record() {
  static Record* r = new Record;  // lives with the process; handlers may call in late
  return *r;
}

// Lays out the lists and objects up front, so a test reads an empty list where nothing happened
// instead of missing the key. It touches only the JSON: handlers, filters, the view and the thread
// are separate fields of Record. Keys not set here, such as "entry" or "parent", appear once
// something writes them.
void reset_state() {
  auto& s = record().state;
  s = json::object();
  s["settings"] = json::object();
  s["filters"] = json::array();
  s["document_scripts"] = json::array();
  s["navigations"] = json::array();
  s["executed"] = json::array();
  s["handlers"] = json::object();
  s["private_mode"] = nullptr;
  s["background"] = nullptr;
  s["external_drop"] = nullptr;
  s["bounds"] = nullptr;
  s["visible"] = nullptr;
  s["closed"] = false;
  s["order"] = json::array();
}

// One step in the order the window's calls and the runtime's completions
// happened.
void note(const std::string& step) { record().state["order"].push_back(step); }

// A real runtime serves only the single-threaded apartment that made its
// environment, and nothing before COM is initialised there.
HRESULT check_thread() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT hr = CoGetApartmentType(&type, &qualifier);
  // Kept apart from the other failures so that a caller who forgot to initialise COM gets a
  // different code from one on the wrong kind of thread.
  if (hr == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
  // The main thread's apartment reports its own type, APTTYPE_MAINSTA, so both values have to be
  // accepted. Multithreaded and neutral apartments are turned away.
  if (FAILED(hr) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) return RPC_E_WRONG_THREAD;
  if (record().thread != 0 && record().thread != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
  return S_OK;
}

// A number from the environment of the process, or fallback.
double env_number(const char* name, double fallback) {
  const std::string text = env(name);
  if (text.empty()) return fallback;
  try {
    // stod throws when the text does not start with a number or the number is out of range, and
    // both end in fallback. Text after a number is ignored: "1.5x" gives 1.5.
    return std::stod(text);
  } catch (...) {
    return fallback;
  }
}

void log_line(const std::string& line) {
  const std::string path = env("TERVOLD_STANDIN_LOG");
  if (path.empty()) return;
  // FILE_APPEND_DATA without general write access makes each write land at the end of the file,
  // and OPEN_ALWAYS creates it on first use. Opening, writing and closing per line, with reading
  // and writing shared, lets a test read the log while the process still runs. A file that cannot
  // be opened just means no log.
  HANDLE f = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

// When the runtime did what, for a benchmark that sets the window's first
// frame against it: "WHAT EPOCH_MS" lines (Unix time, as the host's clock).
void time_line(const std::string& what) {
  const std::string path = env("TERVOLD_STANDIN_TIMES");
  if (path.empty()) return;
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts steps of 100 ns from 1601. The subtraction moves the start to 1970 and the
  // division turns steps into milliseconds: 10,000,000 steps past 1970 give 1000.0. The count is
  // too large for a double to hold every step, but the rounding stays in the microseconds, below
  // the one decimal that is printed.
  const double epoch_ms = (static_cast<double>(ticks) - 116444736000000000.0) / 10000.0;
  char text[64];
  std::snprintf(text, sizeof text, " %.1f\n", epoch_ms);
  HANDLE f = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  // The formatted text already starts with a space and ends with the newline, so "controller"
  // becomes a line such as "controller 1000.0".
  const std::string line = what + text;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
}

// ---- running later on the main thread, as the runtime's completions do ----

constexpr UINT kRunMessage = WM_APP + 7;
// Made by the first call of later() and kept from then on. Windows delivers a window's messages on
// the thread that created it, so that thread is where the jobs run.
HWND g_message_window = nullptr;

// Runs one job posted by later(). It is reached only when the owning thread pumps messages, so a
// test without a message loop sees no completion at all.
LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunMessage) {
    // Takes over the function object that later() allocated; the lparam is its only owner while
    // the message is in the queue. It is freed when the job returns or throws.
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
    (*job)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

UINT_PTR g_next_timer = 1000;

void CALLBACK run_timer(HWND window, UINT, UINT_PTR id, DWORD);

// The job after ms milliseconds: a runtime that takes its time.
void after(UINT ms, std::function<void()> job);

// Queues job to run after the current call has returned to the message loop. Posted messages are
// handled in order, so jobs run in the order they were passed here, which the sequence recorded
// under "order" depends on.
void later(std::function<void()> job) {
  if (!g_message_window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = message_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TervoldStandinRuntime";
    RegisterClassW(&wc);
    // HWND_MESSAGE makes a message-only window: it is never shown and is not found among the
    // top-level windows, so it does not disturb a test that looks for the real one.
    g_message_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, wc.hInstance, nullptr);
  }
  // A message carries only a pointer, and job ends with this call, so the function is moved to the
  // heap. message_proc deletes it.
  auto* copy = new std::function<void()>(std::move(job));
  PostMessageW(g_message_window, kRunMessage, 0, reinterpret_cast<LPARAM>(copy));
}

// The jobs waiting for their timer, by timer id. WM_TIMER brings back nothing but the id, so
// run_timer needs this map to find the job.
std::map<UINT_PTR, std::function<void()>>& timers() {
  static auto* jobs = new std::map<UINT_PTR, std::function<void()>>;
  return *jobs;
}

void CALLBACK run_timer(HWND window, UINT, UINT_PTR id, DWORD) {
  // SetTimer repeats until it is killed; without this the timer would keep firing for a job that
  // is meant to run once.
  KillTimer(window, id);
  auto found = timers().find(id);
  if (found == timers().end()) return;
  // The job is moved out and its entry erased before it runs, so the job may call after() and
  // change the map without touching an entry still in use.
  auto job = std::move(found->second);
  timers().erase(found);
  job();
}

void after(UINT ms, std::function<void()> job) {
  later([] {});  // makes the message window
  // The counter is raised first, so the first id is 1001. Each call needs an id of its own:
  // setting a timer again with a used id on the same window replaces the earlier timer.
  const UINT_PTR id = ++g_next_timer;
  timers()[id] = std::move(job);
  SetTimer(g_message_window, id, ms, run_timer);
}

// ---- IUnknown for every object ----

template <class Object>
struct Unknown {
  // The cast holds only because iface is the first member of each Object, which puts it at the
  // object's own address. A member placed before iface would break every call made through the
  // interface.
  static Object* of(void* self) { return static_cast<Object*>(self); }
  // IUnknown is answered for every object, anything else as Object::answers decides. The same
  // pointer serves each accepted interface, because a newer table starts with the older one inside
  // it. A success adds a reference that the caller has to release.
  static HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    if (!w::same_iid(riid, w::Unknown::iid) && !Object::answers(riid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++of(self)->refs;
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++of(self)->refs; }
  // Deletes the object with its last reference; left is a copy, since refs is gone by then. The
  // count is a plain number without interlocked operations, so references may be changed only on
  // the one thread the objects serve.
  static ULONG STDMETHODCALLTYPE release(void* self) {
    const ULONG left = --of(self)->refs;
    if (left == 0) delete of(self);
    return left;
  }
  static constexpr w::UnknownVtbl kVtbl = {query, add_ref, release};
};

template <class I>
bool is(REFIID riid) {
  return w::same_iid(riid, I::iid);
}

// ---- settings ----

struct Settings {
  static bool answers(REFIID r) {
    return is<w::ICoreWebView2Settings>(r) || is<w::ICoreWebView2Settings3>(r);
  }
  // The setters all end here. The value goes into the shared record and not into the object, so it
  // does not matter which Settings object the window used. The last value for a name wins.
  static HRESULT put(const char* name, BOOL value) {
    record().state["settings"][name] = value != FALSE;
    return S_OK;
  }
  static const w::ICoreWebView2Settings3Vtbl* vtbl() {
    // Built once on first use and shared by all objects of the type; the other vtbl() functions
    // here work the same way. The table starts zeroed, so an entry that is not assigned stays
    // null: before the window calls another method of an interface, that method has to be filled
    // in.
    static const auto v = [] {
      w::ICoreWebView2Settings3Vtbl t{};
      using S = w::ICoreWebView2Settings;
      t.base.base = Unknown<Settings>::kVtbl;
      t.base.put_IsScriptEnabled = [](S*, BOOL b) { return put("IsScriptEnabled", b); };
      t.base.put_IsWebMessageEnabled = [](S*, BOOL b) { return put("IsWebMessageEnabled", b); };
      t.base.put_AreDefaultScriptDialogsEnabled = [](S*, BOOL b) {
        return put("AreDefaultScriptDialogsEnabled", b);
      };
      t.base.put_IsStatusBarEnabled = [](S*, BOOL b) { return put("IsStatusBarEnabled", b); };
      t.base.put_AreDevToolsEnabled = [](S*, BOOL b) { return put("AreDevToolsEnabled", b); };
      t.base.put_AreDefaultContextMenusEnabled = [](S*, BOOL b) {
        return put("AreDefaultContextMenusEnabled", b);
      };
      t.base.put_AreHostObjectsAllowed = [](S*, BOOL b) { return put("AreHostObjectsAllowed", b); };
      t.base.put_IsZoomControlEnabled = [](S*, BOOL b) { return put("IsZoomControlEnabled", b); };
      t.base.put_IsBuiltInErrorPageEnabled = [](S*, BOOL b) {
        return put("IsBuiltInErrorPageEnabled", b);
      };
      t.put_AreBrowserAcceleratorKeysEnabled = [](w::ICoreWebView2Settings3*, BOOL b) {
        return put("AreBrowserAcceleratorKeysEnabled", b);
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2Settings3 iface{vtbl()};
  // An object starts with the reference of whoever made it. It is either handed out with that
  // reference, as get_Settings does, or released by the maker after the call it was made for.
  ULONG refs = 1;
};

// ---- resource requests and responses ----

struct Response {
  static bool answers(REFIID r) { return is<w::ICoreWebView2WebResourceResponse>(r); }
  static const w::ICoreWebView2WebResourceResponseVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2WebResourceResponseVtbl t{};
      using R = w::ICoreWebView2WebResourceResponse;
      t.base = Unknown<Response>::kVtbl;
      t.get_StatusCode = [](R* self, int* status) -> HRESULT {
        *status = Unknown<Response>::of(self)->status;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  // Gives back the reference that CreateWebResourceResponse took on the stream. A response without
  // a body has none.
  ~Response() {
    if (content) content->Release();
  }
  w::ICoreWebView2WebResourceResponse iface{vtbl()};
  ULONG refs = 1;
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
};

struct Request {
  static bool answers(REFIID r) { return is<w::ICoreWebView2WebResourceRequest>(r); }
  static const w::ICoreWebView2WebResourceRequestVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2WebResourceRequestVtbl t{};
      using R = w::ICoreWebView2WebResourceRequest;
      t.base = Unknown<Request>::kVtbl;
      t.get_Uri = [](R* self, LPWSTR* uri) -> HRESULT {
        *uri = co_string(Unknown<Request>::of(self)->uri);
        return S_OK;
      };
      // Every request is played as a GET, so a handler's branch for another method is not reached
      // through here.
      t.get_Method = [](R*, LPWSTR* method) -> HRESULT {
        *method = co_string(L"GET");
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2WebResourceRequest iface{vtbl()};
  ULONG refs = 1;
  std::wstring uri;
};

struct ResourceArgs {
  static bool answers(REFIID r) { return is<w::ICoreWebView2WebResourceRequestedEventArgs>(r); }
  static const w::ICoreWebView2WebResourceRequestedEventArgsVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2WebResourceRequestedEventArgsVtbl t{};
      using A = w::ICoreWebView2WebResourceRequestedEventArgs;
      t.base = Unknown<ResourceArgs>::kVtbl;
      t.get_Request = [](A* self, w::ICoreWebView2WebResourceRequest** out) -> HRESULT {
        // Each call makes a new Request whose single reference goes to the caller. It has its own
        // copy of the URI, so it may be kept longer than the event arguments.
        auto* request = new Request;
        request->uri = Unknown<ResourceArgs>::of(self)->uri;
        *out = &request->iface;
        return S_OK;
      };
      // Holds the answer until the handler has returned; raise_request then reads status, headers
      // and body out of it. A second call replaces the first answer, and without a call the test
      // sees status 0.
      t.put_Response = [](A* self, w::ICoreWebView2WebResourceResponse* response) -> HRESULT {
        auto* args = Unknown<ResourceArgs>::of(self);
        args->response = ComRef<w::ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
      };
      // The context is fixed to a document whatever the URI is, so a handler cannot tell a page
      // from an image by it here.
      t.get_ResourceContext = [](A*, w::COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) -> HRESULT {
        *c = w::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2WebResourceRequestedEventArgs iface{vtbl()};
  ULONG refs = 1;
  std::wstring uri;
  ComRef<w::ICoreWebView2WebResourceResponse> response;
};

// ---- navigation, new windows, messages ----

struct NavigationArgs {
  static bool answers(REFIID r) { return is<w::ICoreWebView2NavigationStartingEventArgs>(r); }
  static const w::ICoreWebView2NavigationStartingEventArgsVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2NavigationStartingEventArgsVtbl t{};
      using A = w::ICoreWebView2NavigationStartingEventArgs;
      t.base = Unknown<NavigationArgs>::kVtbl;
      t.get_Uri = [](A* self, LPWSTR* uri) -> HRESULT {
        *uri = co_string(Unknown<NavigationArgs>::of(self)->uri);
        return S_OK;
      };
      // Fixed, as is the redirect flag below: a played navigation looks like one the page started
      // by itself, and a test can vary only the URI.
      t.get_IsUserInitiated = [](A*, BOOL* b) -> HRESULT {
        *b = FALSE;
        return S_OK;
      };
      t.get_IsRedirected = [](A*, BOOL* b) -> HRESULT {
        *b = FALSE;
        return S_OK;
      };
      t.get_Cancel = [](A* self, BOOL* b) -> HRESULT {
        *b = Unknown<NavigationArgs>::of(self)->cancel;
        return S_OK;
      };
      t.put_Cancel = [](A* self, BOOL b) -> HRESULT {
        Unknown<NavigationArgs>::of(self)->cancel = b;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2NavigationStartingEventArgs iface{vtbl()};
  ULONG refs = 1;
  std::wstring uri;
  // Starts as "let it go on". The handler changes it through put_Cancel, and api_navigation reads
  // it once the handler has returned.
  BOOL cancel = FALSE;
};

struct NewWindowArgs {
  static bool answers(REFIID r) { return is<w::ICoreWebView2NewWindowRequestedEventArgs>(r); }
  static const w::ICoreWebView2NewWindowRequestedEventArgsVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2NewWindowRequestedEventArgsVtbl t{};
      using A = w::ICoreWebView2NewWindowRequestedEventArgs;
      t.base = Unknown<NewWindowArgs>::kVtbl;
      t.get_Uri = [](A* self, LPWSTR* uri) -> HRESULT {
        *uri = co_string(Unknown<NewWindowArgs>::of(self)->uri);
        return S_OK;
      };
      t.put_Handled = [](A* self, BOOL b) -> HRESULT {
        Unknown<NewWindowArgs>::of(self)->handled = b;
        return S_OK;
      };
      t.get_Handled = [](A* self, BOOL* b) -> HRESULT {
        *b = Unknown<NewWindowArgs>::of(self)->handled;
        return S_OK;
      };
      t.get_IsUserInitiated = [](A* self, BOOL* b) -> HRESULT {
        *b = Unknown<NewWindowArgs>::of(self)->user_initiated;
        return S_OK;
      };
      // Only notes that a view was offered; the view itself is not kept. api_new_window uses the
      // note to tell a request that was swallowed from one that was given a window.
      t.put_NewWindow = [](A* self, w::ICoreWebView2*) -> HRESULT {
        Unknown<NewWindowArgs>::of(self)->new_window_given = true;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2NewWindowRequestedEventArgs iface{vtbl()};
  ULONG refs = 1;
  std::wstring uri;
  BOOL user_initiated = FALSE;
  BOOL handled = FALSE;
  bool new_window_given = false;
};

struct MessageArgs {
  static bool answers(REFIID r) { return is<w::ICoreWebView2WebMessageReceivedEventArgs>(r); }
  static const w::ICoreWebView2WebMessageReceivedEventArgsVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2WebMessageReceivedEventArgsVtbl t{};
      using A = w::ICoreWebView2WebMessageReceivedEventArgs;
      t.base = Unknown<MessageArgs>::kVtbl;
      t.get_Source = [](A* self, LPWSTR* source) -> HRESULT {
        *source = co_string(Unknown<MessageArgs>::of(self)->source);
        return S_OK;
      };
      // A message posted as a string has to be encoded once more to be JSON: the text hi comes out
      // as "hi" with its quotes, and an object sent as a string comes out as a quoted string with
      // its inner quotes escaped. Text posted as JSON passes through unchanged.
      t.get_WebMessageAsJson = [](A* self, LPWSTR* out) -> HRESULT {
        auto* args = Unknown<MessageArgs>::of(self);
        *out = co_string(args->as_string ? widen(json(narrow(args->text)).dump()) : args->text);
        return S_OK;
      };
      t.TryGetWebMessageAsString = [](A* self, LPWSTR* out) -> HRESULT {
        auto* args = Unknown<MessageArgs>::of(self);
        // A message that is not a string is refused here and can be read only through
        // get_WebMessageAsJson. The out pointer is set to null, so a caller that frees it
        // regardless does no harm.
        if (!args->as_string) {
          *out = nullptr;
          return E_INVALIDARG;
        }
        *out = co_string(args->text);
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2WebMessageReceivedEventArgs iface{vtbl()};
  ULONG refs = 1;
  std::wstring source;
  std::wstring text;
  bool as_string = true;
};

// ---- the web view ----

HRESULT raise_message(const std::wstring& source, const std::wstring& text, bool as_string);
HRESULT fail_process(int kind);
HRESULT raise_request(const std::wstring& uri, bool* matched, int* status, std::string* headers,
                      std::string* body);
void play_items(const std::wstring& script);

// Shell wildcards, without regard to case: * stands for any run of characters and ? for a single
// one. The API takes the string first and the pattern second, the reverse of this function.
bool matches(const std::wstring& pattern, const std::wstring& uri) {
  return PathMatchSpecW(uri.c_str(), pattern.c_str()) != FALSE;
}

// There is one slot per event. A second registration replaces the handler that is called but still
// raises the count, so a test that finds 2 under "handlers" knows the window subscribed twice.
template <class Handler>
HRESULT add_handler(const char* name, ComRef<Handler>& slot, Handler* handler,
                    w::EventRegistrationToken* token) {
  slot = ComRef<Handler>::share(handler);
  auto& count = record().state["handlers"][name];
  // Indexing a missing name creates a null entry, which is not a number, so the first registration
  // stores 1 and later ones add to it.
  count = count.is_number() ? count.get<int>() + 1 : 1;
  token->value = 1;
  return S_OK;
}

struct View {
  static bool answers(REFIID r) { return is<w::ICoreWebView2>(r); }
  static View* of(w::ICoreWebView2* self) { return Unknown<View>::of(self); }
  static const w::ICoreWebView2Vtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2Vtbl t{};
      using V = w::ICoreWebView2;
      t.base = Unknown<View>::kVtbl;
      // Each call hands out a new object, reference included. That works because the settings
      // themselves live in the record, so two objects cannot disagree.
      t.get_Settings = [](V*, w::ICoreWebView2Settings** out) -> HRESULT {
        *out = reinterpret_cast<w::ICoreWebView2Settings*>(&(new Settings)->iface);
        return S_OK;
      };
      t.Navigate = [](V* self, LPCWSTR uri) -> HRESULT {
        // The check comes before anything is recorded, so a call from the wrong thread leaves no
        // trace among the navigations or in the order.
        if (HRESULT hr = check_thread(); FAILED(hr)) return hr;
        note("Navigate");
        record().state["navigations"].push_back(narrow(uri));
        // Navigate does not raise NavigationStarting by itself; a test does that through the API.
        // Only when a first start is to be played does anything follow from the call.
        of(self)->start_play(uri);
        return S_OK;
      };
      t.add_NavigationStarting = [](V*, w::ICoreWebView2NavigationStartingEventHandler* h,
                                    w::EventRegistrationToken* token) {
        return add_handler("NavigationStarting", record().navigation_starting, h, token);
      };
      t.add_NewWindowRequested = [](V*, w::ICoreWebView2NewWindowRequestedEventHandler* h,
                                    w::EventRegistrationToken* token) {
        return add_handler("NewWindowRequested", record().new_window, h, token);
      };
      t.add_WebResourceRequested = [](V*, w::ICoreWebView2WebResourceRequestedEventHandler* h,
                                      w::EventRegistrationToken* token) {
        return add_handler("WebResourceRequested", record().resource, h, token);
      };
      t.add_WebMessageReceived = [](V*, w::ICoreWebView2WebMessageReceivedEventHandler* h,
                                    w::EventRegistrationToken* token) {
        return add_handler("WebMessageReceived", record().message, h, token);
      };
      t.add_ProcessFailed = [](V*, w::ICoreWebView2ProcessFailedEventHandler* h,
                               w::EventRegistrationToken* token) {
        return add_handler("ProcessFailed", record().process_failed, h, token);
      };
      t.AddWebResourceRequestedFilter = [](V*, LPCWSTR uri,
                                           w::COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) -> HRESULT {
        // Kept twice: the bare pattern for matching, and below it the pattern with its context for
        // the test. A filter on "app:*" with context 0 is listed as "app:*|0". The context takes
        // no part in matching.
        record().filters.push_back(uri);
        record().state["filters"].push_back(narrow(uri) + "|" +
                                            std::to_string(static_cast<int>(c)));
        return S_OK;
      };
      t.AddScriptToExecuteOnDocumentCreated =
          [](V*, LPCWSTR script,
             w::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) -> HRESULT {
        if (HRESULT hr = check_thread(); FAILED(hr)) return hr;
        auto& scripts = record().state["document_scripts"];
        scripts.push_back(narrow(script));
        note("AddScriptToExecuteOnDocumentCreated");
        // Like a real runtime, the script is in place only when the
        // completion says so, some time after the call.
        if (h) {
          auto handler =
              ComRef<w::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(h);
          // The id is the number of scripts added so far, so the first script gets "1". It is
          // turned into text now, because more scripts may have been added by the time the
          // completion runs.
          const std::wstring id = std::to_wstring(scripts.size());
          // std::function needs captures it can copy. Holding the handler through a shared_ptr
          // means the copies share one reference to it, which is dropped when the finished job is
          // destroyed.
          later([handler = std::make_shared<decltype(handler)>(std::move(handler)), id] {
            note("AddScriptToExecuteOnDocumentCreated completed");
            (*handler)->lpVtbl->Invoke(handler->get(), S_OK, id.c_str());
          });
        }
        return S_OK;
      };
      t.ExecuteScript = [](V*, LPCWSTR script,
                           w::ICoreWebView2ExecuteScriptCompletedHandler* h) -> HRESULT {
        if (HRESULT hr = check_thread(); FAILED(hr)) return hr;
        record().state["executed"].push_back(narrow(script));
        // The script is never executed, only recorded and looked through for items meant for the
        // played page. This happens before the completion is queued, so a close_app it leads to is
        // queued first as well.
        play_items(script);
        if (h) {
          auto handler = std::make_shared<ComRef<w::ICoreWebView2ExecuteScriptCompletedHandler>>(
              ComRef<w::ICoreWebView2ExecuteScriptCompletedHandler>::share(h));
          // Results of ExecuteScript are JSON, so the fixed answer is a JSON string with its
          // quotes inside the text.
          later([handler] { (*handler)->lpVtbl->Invoke(handler->get(), S_OK, L"\"ran\""); });
        }
        return S_OK;
      };
      t.Stop = [](V*) -> HRESULT { return S_OK; };
      return t;
    }();
    return &v;
  }

  // The page of a first start, played by the browser that is not here.
  void start_play(std::wstring uri) {
    if (env("TERVOLD_STANDIN_PLAY") != "first-start") return;
    // Queued so that Navigate returns before its document is requested, as with a browser in
    // another process. The URI is captured by value because the pointer Navigate received need not
    // outlive the call.
    later([uri] {
      bool matched = false;
      int status = 0;
      std::string headers;
      std::string body;
      raise_request(uri, &matched, &status, &headers, &body);
      // Logs 0 when no filter matched the document or the handler set no answer, which tells a
      // test that the page was never served.
      log_line("page " + std::to_string(status));
      // The page knows the secret only from the script injected into it.
      std::string nonce;
      // Looks through every injected script for the declaration and takes what stands between the
      // quotes; if several match, the last one counts. Without a match the nonce stays empty and
      // the messages go out with it empty.
      for (const auto& script : record().state["document_scripts"]) {
        std::smatch m;
        const std::string text = script.get<std::string>();
        if (std::regex_search(text, m, std::regex("const nonce = '([^']*)'"))) nonce = m[1];
      }
      // Builds a message as the page would post it and delivers it at once, so the window's
      // handler has finished with one message before the next is sent. Only an invoke carries
      // args.
      auto ask = [&](int id, const char* kind, const char* name) {
        json message = {{"id", id}, {"kind", kind}, {"nonce", nonce}, {"name", name}};
        if (std::string(kind) == "invoke") message["args"] = json::object();
        raise_message(uri, widen(message.dump()), true);
      };
      // Both subscriptions come before the download is started; an event raised straight from
      // start_download would otherwise find no listener.
      ask(1, "listen", "done");
      ask(2, "listen", "error");
      ask(3, "invoke", "start_download");
      // The browser, or the page's process, dies while the run is under way.
      const std::string kill = env("TERVOLD_STANDIN_KILL");
      // Queued and not called here, so the process dies after start_download has returned and
      // after any jobs that call had already queued.
      if (kill == "browser") later([] { fail_process(0); });
      if (kill == "render") later([] { fail_process(1); });
    });
  }

  w::ICoreWebView2 iface{vtbl()};
  ULONG refs = 1;
};

HRESULT raise_message(const std::wstring& source, const std::wstring& text, bool as_string) {
  auto& r = record();
  // Without a handler there is nobody to receive the message, and without a view there is no
  // sender to pass.
  if (!r.message || !r.view) return E_FAIL;
  auto* args = new MessageArgs;
  args->source = source;
  args->text = text;
  args->as_string = as_string;
  HRESULT hr = r.message->lpVtbl->Invoke(r.message.get(), &r.view->iface, &args->iface);
  // Drops the reference the arguments were made with. They end here unless the handler took a
  // reference of its own.
  w::release(&args->iface);
  return hr;
}

HRESULT raise_request(const std::wstring& uri, bool* matched, int* status, std::string* headers,
                      std::string* body) {
  auto& r = record();
  *matched = false;
  *status = 0;
  // One matching filter is enough. With no filters at all the result stays false and the handler
  // is not called, so a test notices a window that forgot to add one.
  for (const auto& f : r.filters) *matched = *matched || matches(f, uri);
  // Not an error: the outputs just keep saying that nobody answered. *matched may still be true
  // here, when a filter fits but no handler or view exists.
  if (!*matched || !r.resource || !r.view) return S_OK;
  auto* args = new ResourceArgs;
  args->uri = uri;
  HRESULT hr = r.resource->lpVtbl->Invoke(r.resource.get(), &r.view->iface, &args->iface);
  if (args->response) {
    // This cast reaches the fields directly and holds only for responses made by
    // CreateWebResourceResponse of the Environment below.
    auto* response = reinterpret_cast<Response*>(args->response.get());
    *status = response->status;
    *headers = narrow(response->headers);
    body->clear();
    if (response->content) {
      LARGE_INTEGER zero{};
      // Whoever filled the stream may have left its position at the end, where a read would give
      // nothing, so it is rewound first.
      response->content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buf[65536];
      ULONG got = 0;
      // Reads until a read succeeds with 0 bytes or fails. A body of 100,000 bytes arrives as
      // 65,536, then 34,464, then 0.
      while (SUCCEEDED(response->content->Read(buf, sizeof buf, &got)) && got > 0) {
        body->append(buf, got);
      }
    }
  }
  w::release(&args->iface);
  return hr;
}

// The page's side of a first start: each item the window delivers is logged;
// done (and, since no user is here to press close, error) ends it.
void play_items(const std::wstring& script) {
  if (env("TERVOLD_STANDIN_PLAY") != "first-start") return;
  const std::string text = narrow(script);
  const std::string prefix = "window.__tervold_deliver(";
  // rfind from position 0 only tests whether the text starts with prefix. Other scripts the window
  // runs are left alone.
  if (text.rfind(prefix, 0) != 0) return;
  // The last ");" is taken, because the items may contain the same characters inside a string. For
  // a script that passes [{"event":"done"}] to the function, exactly that array is cut out.
  auto end = text.rfind(");");
  // With exceptions turned off, text that is not JSON gives a discarded value. That is no array,
  // so the next line drops it quietly.
  auto items = json::parse(text.substr(prefix.size(), end - prefix.size()), nullptr, false);
  if (!items.is_array()) return;
  std::string source;
  // The message has to come from the page that is loaded, so the last navigation is its source.
  // Before any navigation it stays empty.
  if (!record().state["navigations"].empty()) source = record().state["navigations"].back();
  for (const auto& item : items) {
    log_line("item " + item.dump());
    if (item.contains("event") && (item["event"] == "done" || item["event"] == "error")) {
      std::string nonce;
      for (const auto& s : record().state["document_scripts"]) {
        std::smatch m;
        const std::string t = s.get<std::string>();
        if (std::regex_search(t, m, std::regex("const nonce = '([^']*)'"))) nonce = m[1];
      }
      // The id continues after 1 to 3, which start_play used for its own messages, so the window's
      // answers can be told apart.
      json close = {{"id", 4},
                    {"kind", "invoke"},
                    {"nonce", nonce},
                    {"name", "close_app"},
                    {"args", json::object()}};
      // Queued because this runs inside the window's own call of ExecuteScript; delivering the
      // message at once would re-enter the window in the middle of handing over its items.
      later([source, close] { raise_message(widen(source), widen(close.dump()), true); });
    }
  }
}

// ---- a process of the browser that is not here, dying ----

struct FailedArgs {
  static bool answers(REFIID r) { return is<w::ICoreWebView2ProcessFailedEventArgs>(r); }
  static const w::ICoreWebView2ProcessFailedEventArgsVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2ProcessFailedEventArgsVtbl t{};
      t.base = Unknown<FailedArgs>::kVtbl;
      t.get_ProcessFailedKind = [](w::ICoreWebView2ProcessFailedEventArgs* self,
                                   w::COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
        *kind = Unknown<FailedArgs>::of(self)->kind;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2ProcessFailedEventArgs iface{vtbl()};
  ULONG refs = 1;
  w::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};

// As the runtime does: the browser process's exit closes the controller and
// takes the web view's window away before the event is raised.
HRESULT fail_process(int kind) {
  auto& r = record();
  // Logged before the checks below, so the line appears even when the window registered no
  // handler.
  log_line("process-failed " + std::to_string(kind));
  // Only the browser's exit closes the controller; for any other kind the controller and its
  // window stay as they are. The child window is hidden and not destroyed, so api_view_window
  // still returns it and a test can see that it is no longer visible.
  if (kind == 0) {
    r.state["closed"] = true;
    if (r.view_window) ShowWindow(r.view_window, SW_HIDE);
  }
  if (!r.process_failed || !r.view) return E_FAIL;
  auto* args = new FailedArgs;
  args->kind = static_cast<w::COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
  HRESULT hr =
      r.process_failed->lpVtbl->Invoke(r.process_failed.get(), &r.view->iface, &args->iface);
  w::release(&args->iface);
  return hr;
}

// ---- the controller ----

struct Controller {
  // One object answers for four versions of the interface. That works because each version's table
  // begins with the previous one, so the newest table serves them all.
  static bool answers(REFIID r) {
    return is<w::ICoreWebView2Controller>(r) || is<w::ICoreWebView2Controller2>(r) ||
           is<w::ICoreWebView2Controller3>(r) || is<w::ICoreWebView2Controller4>(r);
  }
  static Controller* of(void* self) { return Unknown<Controller>::of(self); }
  static const w::ICoreWebView2Controller4Vtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2Controller4Vtbl t{};
      using C = w::ICoreWebView2Controller;
      // The methods of the first version sit three levels down, inside the tables of versions 4, 3
      // and 2.
      auto& c = t.base.base.base;
      c.base = Unknown<Controller>::kVtbl;
      c.put_IsVisible = [](C*, BOOL b) -> HRESULT {
        record().state["visible"] = b != FALSE;
        if (record().view_window) ShowWindow(record().view_window, b ? SW_SHOW : SW_HIDE);
        return S_OK;
      };
      c.get_IsVisible = [](C*, BOOL* b) -> HRESULT {
        *b = record().state["visible"] == true;
        return S_OK;
      };
      c.put_Bounds = [](C*, RECT r) -> HRESULT {
        record().state["bounds"] = {r.left, r.top, r.right, r.bottom};
        if (record().view_window) {
          // MoveWindow wants a position and a size, not two corners: bounds of 10, 20, 110, 70 put
          // the window at 10, 20 with a width of 100 and a height of 50.
          MoveWindow(record().view_window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        }
        return S_OK;
      };
      c.MoveFocus = [](C*, w::COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT { return S_OK; };
      c.NotifyParentWindowPositionChanged = [](C*) -> HRESULT { return S_OK; };
      // Records the call and nothing else; the view and its child window are still there
      // afterwards, so a test can go on inspecting them.
      c.Close = [](C*) -> HRESULT {
        record().state["closed"] = true;
        return S_OK;
      };
      c.get_CoreWebView2 = [](C* self, w::ICoreWebView2** out) -> HRESULT {
        auto* view = of(self)->view;
        // The caller gets a reference of its own, so a view it keeps outlives the controller,
        // whose destructor drops only the controller's.
        w::add_ref(&view->iface);
        *out = &view->iface;
        return S_OK;
      };
      t.base.base.put_DefaultBackgroundColor = [](w::ICoreWebView2Controller2*,
                                                  w::COREWEBVIEW2_COLOR color) -> HRESULT {
        // Only fully transparent and fully opaque are accepted. An alpha of 128 fails, and the
        // colour recorded before stays.
        if (color.A != 0 && color.A != 255) return E_INVALIDARG;
        record().state["background"] = {color.A, color.R, color.G, color.B};
        return S_OK;
      };
      t.put_AllowExternalDrop = [](w::ICoreWebView2Controller4*, BOOL b) -> HRESULT {
        record().state["external_drop"] = b != FALSE;
        return S_OK;
      };
      // The monitor's scale times the user's text scale, which a test sets
      // as TERVOLD_STANDIN_TEXT_SCALE (Windows' Text size, 1 to 2.25).
      t.base.get_RasterizationScale = [](w::ICoreWebView2Controller3*, double* scale) -> HRESULT {
        // The parent was stored as a number by create_controller. Before that the key is missing
        // and the default of 0 gives a null window, for which 96 dpi is assumed.
        const HWND parent =
            reinterpret_cast<HWND>(record().state.value("parent", std::uintptr_t{0}));
        const UINT dpi = parent ? GetDpiForWindow(parent) : 96;
        *scale = (dpi ? dpi : 96) / 96.0 * env_number("TERVOLD_STANDIN_TEXT_SCALE", 1.0);
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  ~Controller() { w::release(&view->iface); }
  w::ICoreWebView2Controller4 iface{vtbl()};
  ULONG refs = 1;
  // Has to be set right after construction, as create_controller does, because the destructor
  // releases it without a test.
  View* view = nullptr;
};

struct ControllerOptions {
  static bool answers(REFIID r) { return is<w::ICoreWebView2ControllerOptions>(r); }
  static const w::ICoreWebView2ControllerOptionsVtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2ControllerOptionsVtbl t{};
      using O = w::ICoreWebView2ControllerOptions;
      t.base = Unknown<ControllerOptions>::kVtbl;
      t.put_IsInPrivateModeEnabled = [](O* self, BOOL b) -> HRESULT {
        Unknown<ControllerOptions>::of(self)->private_mode = b != FALSE;
        return S_OK;
      };
      t.get_IsInPrivateModeEnabled = [](O* self, BOOL* b) -> HRESULT {
        *b = Unknown<ControllerOptions>::of(self)->private_mode;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }
  w::ICoreWebView2ControllerOptions iface{vtbl()};
  ULONG refs = 1;
  bool private_mode = false;
};

// Both ways of making a controller end here. The thread and the parent are checked in the call,
// while the controller itself comes through the handler later. The child window starts hidden with
// no size, so nothing shows until the window sets bounds and visibility.
HRESULT create_controller(HWND parent,
                          w::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  if (HRESULT hr = check_thread(); FAILED(hr)) return hr;
  if (!IsWindow(parent)) return E_INVALIDARG;
  record().state["parent"] = reinterpret_cast<std::uintptr_t>(parent);
  // Like the real one, the web view is a child window of the parent.
  record().view_window = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
  auto handler =
      std::make_shared<ComRef<w::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(
          ComRef<w::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(h));
  later([handler] {
    note("controller created");
    time_line("controller");
    auto* controller = new Controller;
    controller->view = new View;
    // Set before the handler is called, so that events can be raised as soon as the window has
    // registered for them. The record takes no reference; the view belongs to the controller.
    record().view = controller->view;
    (*handler)->lpVtbl->Invoke(handler->get(), S_OK,
                               reinterpret_cast<w::ICoreWebView2Controller*>(&controller->iface));
    // A handler that wants to keep the controller must have taken its own reference by now;
    // otherwise the controller ends here and releases its view.
    w::release(&controller->iface);
  });
  return S_OK;
}

// ---- the environment ----

struct Environment {
  static bool answers(REFIID r) {
    return is<w::ICoreWebView2Environment>(r) || is<w::ICoreWebView2Environment10>(r);
  }
  static const w::ICoreWebView2Environment10Vtbl* vtbl() {
    static const auto v = [] {
      w::ICoreWebView2Environment10Vtbl t{};
      using E = w::ICoreWebView2Environment;
      t.base.base = Unknown<Environment>::kVtbl;
      t.base.CreateCoreWebView2Controller =
          [](E*, HWND parent, w::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
            return create_controller(parent, h);
          };
      t.base.CreateWebResourceResponse = [](E*, IStream* content, int status, LPCWSTR reason,
                                            LPCWSTR headers,
                                            w::ICoreWebView2WebResourceResponse** out) -> HRESULT {
        auto* response = new Response;
        // The caller may release its stream as soon as this call returns, so the response takes a
        // reference. It is given back in ~Response.
        if (content) content->AddRef();
        response->content = content;
        response->status = status;
        // A wstring cannot be built from a null pointer, so missing text becomes an empty one.
        response->reason = reason ? reason : L"";
        response->headers = headers ? headers : L"";
        *out = &response->iface;
        return S_OK;
      };
      t.base.get_BrowserVersionString = [](E*, LPWSTR* version) -> HRESULT {
        *version = co_string(L"0.0.0.0 stand-in");
        return S_OK;
      };
      t.CreateCoreWebView2ControllerOptions =
          [](w::ICoreWebView2Environment10*, w::ICoreWebView2ControllerOptions** out) -> HRESULT {
        *out = &(new ControllerOptions)->iface;
        return S_OK;
      };
      t.CreateCoreWebView2ControllerWithOptions =
          [](w::ICoreWebView2Environment10*, HWND parent, w::ICoreWebView2ControllerOptions* o,
             w::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
        // Null says that the window passed no options, which a test can tell from options with
        // private mode left off. The value is read at this call, so a later change to the options
        // is not seen.
        record().state["private_mode"] =
            o ? json(Unknown<ControllerOptions>::of(o)->private_mode) : json(nullptr);
        return create_controller(parent, h);
      };
      return t;
    }();
    return &v;
  }
  // How many environments are alive: one whose last reference a caller
  // kept but never released shows here.
  static int& live() {
    static int count = 0;
    return count;
  }
  Environment() { ++live(); }
  ~Environment() { --live(); }
  // A copy would not go through the counting constructor but would still count down when
  // destroyed, so copying is ruled out.
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  w::ICoreWebView2Environment10 iface{vtbl()};
  ULONG refs = 1;
};

// What the runtime's own entry point hands its completion handler: an object
// that gives the environment only when asked for it, as the loader expects.
struct EnvironmentHolder {
  // Refuses everything but IUnknown in the shared query. The two environment interfaces are dealt
  // with in the holder's own query below.
  static bool answers(REFIID) { return false; }
  static HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    auto* holder = Unknown<EnvironmentHolder>::of(self);
    if (is<w::ICoreWebView2Environment>(riid) || is<w::ICoreWebView2Environment10>(riid)) {
      // Returns the inner environment's pointer and adds the reference there, not on the holder. A
      // caller that used the holder as an environment without asking first would find only the
      // three IUnknown methods behind it.
      return Unknown<Environment>::query(&holder->environment->iface, riid, out);
    }
    return Unknown<EnvironmentHolder>::query(self, riid, out);
  }
  // The shared table with only query replaced, so counting and deletion work as for the other
  // objects.
  static constexpr w::UnknownVtbl kVtbl = {query, Unknown<EnvironmentHolder>::add_ref,
                                           Unknown<EnvironmentHolder>::release};
  // Drops the holder's own reference. An environment that the handler asked for has another one
  // and lives on; if none was asked for, it ends together with the holder.
  ~EnvironmentHolder() { w::release(&environment->iface); }
  w::Unknown iface{&kVtbl};
  ULONG refs = 1;
  Environment* environment = new Environment;
};

// Both ways in: checks what a real runtime checks, records the call and
// completes later on this thread.
HRESULT create_environment(const char* entry, PCWSTR user_data_folder, bool wrapped,
                           w::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Only an empty record is laid out, so what the exported entry points wrote just before this
  // call is kept.
  if (record().state.empty()) reset_state();
  if (!handler) return E_POINTER;
  // What the loader answers when no runtime is installed.
  if (env("TERVOLD_STANDIN_RUNTIME") == "missing") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (HRESULT hr = check_thread(); FAILED(hr)) return hr;
  // Set only after check_thread has passed, so a refused call does not claim the thread.
  record().thread = GetCurrentThreadId();
  record().state["entry"] = entry;
  record().state["user_data_folder"] = user_data_folder ? narrow(user_data_folder) : "";
  wchar_t ground[16] = {};
  const DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", ground, 16);
  // The buffer has room for 15 characters and the terminator. An unset or empty variable gives n =
  // 0 and a longer value gives n of 16 or more; both are recorded as null.
  record().state["default_background_env"] = n > 0 && n < 16 ? json(narrow(ground)) : json(nullptr);
  log_line("user-data-folder " + record().state["user_data_folder"].get<std::string>());
  // The browser keeps its profile there from its start: a folder that
  // cannot be made fails the environment.
  HRESULT made = S_OK;
  if (user_data_folder && *user_data_folder) {
    const int rc = SHCreateDirectoryExW(nullptr, user_data_folder, nullptr);
    // A folder that is already there counts as success. The same codes can come back when a plain
    // file has that name, which is why the path is tested once more below.
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
      made = HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    } else if (!PathIsDirectoryW(user_data_folder)) {
      made = HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    }
  }
  auto kept =
      std::make_shared<ComRef<w::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(
          ComRef<w::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler));
  // Captures the result of making the folder, so a failure reaches the window through the handler
  // while the call itself still returns S_OK.
  auto complete = [kept, made, wrapped] {
    note("environment created");
    if (FAILED(made)) {
      (*kept)->lpVtbl->Invoke(kept->get(), made, nullptr);
      return;
    }
    if (wrapped) {
      // The handler is declared to take an environment, so the holder is passed under that type.
      // The receiver has to call QueryInterface on it before it uses any environment method.
      auto* holder = new EnvironmentHolder;
      (*kept)->lpVtbl->Invoke(kept->get(), S_OK,
                              reinterpret_cast<w::ICoreWebView2Environment*>(&holder->iface));
      w::release(&holder->iface);
      return;
    }
    auto* environment = new Environment;
    (*kept)->lpVtbl->Invoke(kept->get(), S_OK,
                            reinterpret_cast<w::ICoreWebView2Environment*>(&environment->iface));
    w::release(&environment->iface);
  };
  // A runtime whose browser takes its time to start (a test sets the delay).
  const double delay = env_number("TERVOLD_STANDIN_DELAY_MS", 0);
  if (delay > 0) {
    // The delay is cut to whole milliseconds. Zero, a negative number or text that is no number
    // takes the other branch, which still completes only after this call.
    after(static_cast<UINT>(delay), complete);
  } else {
    later(complete);
  }
  return S_OK;
}

// ---- the test's side ----

char* api_state() {
  // Counted at the moment of asking, so a test that wants to see a leak has to call this after the
  // window has let go of everything.
  record().state["live_environments"] = Environment::live();
  return co_bytes(record().state.dump());
}

HRESULT api_post_message(const wchar_t* source, const wchar_t* text, int as_string) {
  return raise_message(source, text, as_string != 0);
}

HRESULT api_request(const wchar_t* uri, int* matched, int* status, char** headers, char** body,
                    std::size_t* body_size) {
  // Collects the answer in strings and copies them out at the end. Headers and body are allocated
  // even when they are empty, so the caller frees both after every call; body_size tells an empty
  // body from one that begins with a zero byte.
  bool m = false;
  std::string h;
  std::string b;
  HRESULT hr = raise_request(uri, &m, status, &h, &b);
  *matched = m ? 1 : 0;
  *headers = co_bytes(h);
  *body = co_bytes(b);
  *body_size = b.size();
  return hr;
}

HRESULT api_navigation(const wchar_t* uri, int* cancelled) {
  auto& r = record();
  // On this path *cancelled is not written, so a caller has to look at the HRESULT first.
  if (!r.navigation_starting || !r.view) return E_FAIL;
  auto* args = new NavigationArgs;
  args->uri = uri;
  HRESULT hr = r.navigation_starting->lpVtbl->Invoke(r.navigation_starting.get(), &r.view->iface,
                                                     &args->iface);
  *cancelled = args->cancel ? 1 : 0;
  w::release(&args->iface);
  return hr;
}

HRESULT api_new_window(const wchar_t* uri, int user_initiated, int* handled) {
  auto& r = record();
  if (!r.new_window || !r.view) return E_FAIL;
  auto* args = new NewWindowArgs;
  args->uri = uri;
  args->user_initiated = user_initiated ? TRUE : FALSE;
  // The request counts as handled only when the handler set the flag and offered no view of its
  // own. Setting the flag together with put_NewWindow gives 0, since a window would then open.
  HRESULT hr = r.new_window->lpVtbl->Invoke(r.new_window.get(), &r.view->iface, &args->iface);
  *handled = args->handled && !args->new_window_given ? 1 : 0;
  w::release(&args->iface);
  return hr;
}

HWND api_view_window() { return record().view_window; }

void api_reset() {
  auto& r = record();
  r.navigation_starting.reset();
  r.new_window.reset();
  r.resource.reset();
  r.message.reset();
  r.filters.clear();
  // The view is not owned, so it is only forgotten here. The thread is left as it was: after a
  // reset, environments still have to be made on the thread of the first one.
  r.view = nullptr;
  r.view_window = nullptr;
  reset_state();
}

// Filled by position, so the order must stay that of the members of StandinApi. fail_process
// already has the right signature and needs no wrapper.
const StandinApi kApi = {api_state,      api_post_message, api_request, api_navigation,
                         api_new_window, api_view_window,  api_reset,   fail_process};

}  // namespace

extern "C" __declspec(dllexport) const StandinApi* standin_api() { return &kApi; }

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, w::ICoreWebView2EnvironmentOptions*,
    w::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Has to come before the next line: once browser_folder is written the record is no longer
  // empty, and create_environment would skip laying out the lists.
  if (record().state.empty()) reset_state();
  record().state["browser_folder"] = browser_folder ? narrow(browser_folder) : "";
  // false hands the environment itself to the handler; the other entry point passes true and hands
  // over the holder.
  return create_environment("loader", user_data_folder, false, handler);
}

// The installed runtime's own entry point, which the loader calls.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown*,
    w::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Needed ahead of the two writes below for the same reason as in the loader's entry point: the
  // first of them makes the record non-empty.
  if (record().state.empty()) reset_state();
  record().state["check_running_instance"] = check_running_instance;
  record().state["runtime_type"] = runtime_type;
  return create_environment("runtime", user_data_folder, true, handler);
}

// *version is null and the answer the loader's own when no runtime is
// installed.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // Reads the same variable as create_environment, so asking for a version and making an
  // environment agree on whether a runtime is installed.
  if (env("TERVOLD_STANDIN_RUNTIME") == "missing") {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_string(L"120.0.2210.91");
  return S_OK;
}
