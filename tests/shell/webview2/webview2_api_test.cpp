// Proves that the WebView2 declarations serve both sides: the window's side
// (handlers it implements, calls it makes) and a runtime's side (objects that
// fill the declared tables), meeting only through interface pointers, as they
// will across the loader's DLL border. The slot numbers themselves are pinned
// by the header's static_asserts; this checks what a compile cannot: that the
// calls arrive with their arguments intact (structs by value, tokens, wide
// strings, streams), that QueryInterface hands out working pointers to base
// and derived interfaces, and that references are balanced.
//
// A Windows program without a test framework (none is built for MinGW here):
// it prints one line per failed check and a closing "N passed, N failed".
// Until the Windows build lists it, build and run it by hand:
//   x86_64-w64-mingw32-g++-posix -std=c++20 -static -Isrc -o t.exe
//       tests/shell/webview2/webview2_api_test.cpp -lshlwapi -lole32
//   WINEDEBUG=-all wine ./t.exe
// x86-64 only, like the program: there __stdcall is the one calling
// convention, so captureless lambdas can fill the fakes' tables.

#include "shell/webview2/webview2_api.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace wv2 = tervold::shell::wv2;
using wv2::ComRef;

namespace {

int g_passed = 0;
int g_failed = 0;

// A failure is counted and printed but does not stop the run. A test whose later steps would
// dereference a pointer that a check found null has to return by itself.
void check(bool ok, const char* what, int line) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAILED line %d: %s\n", line, what);
  }
}
// The cast to bool lets an object with an explicit bool conversion be checked directly, as the
// ComRef variables below are. The condition is evaluated once, so calls with effects may stand
// inside it. It is a macro with one parameter, so a comma outside inner parentheses would split
// the argument.
#define CHECK(cond) check(static_cast<bool>(cond), #cond, __LINE__)

// Objects of either side that are still alive; every test ends at zero.
int g_live = 0;

// A GUID is 16 bytes without padding, so comparing the raw bytes compares exactly the identifier.
bool same_iid(REFIID a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// The size counts the terminator and is in bytes: the text "OK" needs (2 + 1) * 2 = 6 on Windows.
// The memory comes from the COM task allocator because the receiver, not this side, frees it, and
// COM callers do that with CoTaskMemFree.
LPWSTR co_string(const wchar_t* text) {
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

// Takes over ownership of the string: the text is copied first and the original freed afterwards,
// so the pointer is dead once this returns. Null gives an empty string, and CoTaskMemFree accepts
// null as well.
std::wstring take_co_string(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// ---- the window's side: a handler object for any of the handler interfaces ----

// The interface comes first, so the interface pointer is the object's address.
template <class I, class InvokeFn>
struct Handler;

// This specialization takes the Invoke slot's pointer type apart to learn the parameters after the
// interface pointer. One template therefore serves handlers with different arguments: an HRESULT
// and an environment for one, a sender and event args for another.
template <class I, class... Args>
struct Handler<I, HRESULT(STDMETHODCALLTYPE*)(I*, Args...)> {
  using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(I::lpVtbl)>>;

  explicit Handler(std::function<HRESULT(Args...)> f) : body(std::move(f)) { ++g_live; }
  ~Handler() { --g_live; }

  static Handler* of(void* self) { return static_cast<Handler*>(self); }
  // Only IUnknown and the handler's own interface are answered. A successful answer adds a
  // reference that the caller must release; a refusal clears the output, so the caller is not left
  // with a stale pointer.
  static HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    if (!same_iid(riid, wv2::Unknown::iid) && !same_iid(riid, I::iid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++of(self)->refs;
    *out = self;
    return S_OK;
  }
  // The new count is returned, as COM's AddRef does. A plain increment is enough because the tests
  // start no threads and the fakes call handlers directly.
  static ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++of(self)->refs; }
  // The remaining count is kept in a local because the object, its counter included, may be gone
  // by the time it is returned. Deleting the handler also destroys the stored function and
  // whatever that captured.
  static ULONG STDMETHODCALLTYPE release(void* self) {
    const ULONG left = --of(self)->refs;
    if (left == 0) delete of(self);
    return left;
  }
  // The typed slot forwards everything except the interface pointer to the stored function, and
  // the function's result goes back to the runtime's side unchanged.
  static HRESULT STDMETHODCALLTYPE invoke(I* self, Args... args) { return of(self)->body(args...); }
  // One table exists per handler type and all its objects share it. The inner braces fill the
  // IUnknown part, which must come first, and the last entry is the Invoke slot.
  static inline const Vtbl kVtbl = {{query, add_ref, release}, invoke};

  I iface{&kVtbl};
  ULONG refs = 1;
  std::function<HRESULT(Args...)> body;
};

// Only the interface is named by the caller; the signature is taken from its table, so a body with
// unsuitable parameters fails to compile. The tests' bodies capture locals by reference and must
// not be invoked after those locals are gone.
template <class I, class F>
ComRef<I> make_handler(F body) {
  using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(I::lpVtbl)>>;
  using H = Handler<I, decltype(Vtbl::Invoke)>;
  auto* handler = new H(std::move(body));
  // The object is born with a count of 1, and the ComRef takes that reference over without adding
  // another. If it added one, refs_of would report 2 instead of 1 after the view lets go, and the
  // handler would never be deleted.
  return ComRef<I>(&handler->iface);
}

// COM has no call that reads the count, so this adds a reference and uses what Release returns
// after taking it back. The handler must be held by someone: with 1 holder the count goes 1, 2, 1
// and the result is 1.
template <class I>
ULONG refs_of(I* handler) {
  wv2::add_ref(handler);
  return wv2::release(handler);
}

// ---- the runtime's side: fakes that fill the declared tables ----

// IUnknown for a fake whose first member is its interface and which answers
// every IID its Fake::answers accepts with that same pointer.
template <class Fake>
struct FakeUnknown {
  static Fake* of(void* self) { return static_cast<Fake*>(self); }
  // The same pointer can serve base and derived interfaces because each fake's table starts with
  // the table of its base. A caller asking a settings object for Settings3 gets the same address
  // back, and the longer table is already there behind it.
  static HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    if (!same_iid(riid, wv2::Unknown::iid) && !Fake::answers(riid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++of(self)->refs;
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++of(self)->refs; }
  // The destructor of the fake runs here when the last reference goes, so any reference a fake
  // holds on another object is given up at that point.
  static ULONG STDMETHODCALLTYPE release(void* self) {
    const ULONG left = --of(self)->refs;
    if (left == 0) delete of(self);
    return left;
  }
  // The table is copied by value into the IUnknown part of the fake's larger table. Its functions
  // are bound to this one Fake type, so another fake's copy would cast the object wrongly.
  static constexpr wv2::UnknownVtbl kVtbl = {query, add_ref, release};
};

struct FakeSettings {
  static bool answers(REFIID riid) {
    return same_iid(riid, wv2::ICoreWebView2Settings::iid) ||
           same_iid(riid, wv2::ICoreWebView2Settings3::iid);
  }
  static FakeSettings* of(void* self) { return static_cast<FakeSettings*>(self); }
  // The table is built once, on first use, and shared by all objects of this type. It starts
  // zeroed, so a slot that is not filled below stays null; a test that begins to use another
  // method needs that slot filled first. The other fakes build their tables the same way.
  static const wv2::ICoreWebView2Settings3Vtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2Settings3Vtbl t{};
      t.base.base = FakeUnknown<FakeSettings>::kVtbl;
      t.base.put_IsScriptEnabled = [](wv2::ICoreWebView2Settings* s, BOOL b) -> HRESULT {
        of(s)->script = b;
        return S_OK;
      };
      t.base.put_IsWebMessageEnabled = [](wv2::ICoreWebView2Settings* s, BOOL b) -> HRESULT {
        of(s)->web_message = b;
        return S_OK;
      };
      t.base.put_AreDefaultContextMenusEnabled = [](wv2::ICoreWebView2Settings* s,
                                                    BOOL b) -> HRESULT {
        of(s)->context_menus = b;
        return S_OK;
      };
      t.base.put_IsZoomControlEnabled = [](wv2::ICoreWebView2Settings* s, BOOL b) -> HRESULT {
        of(s)->zoom = b;
        return S_OK;
      };
      t.put_AreBrowserAcceleratorKeysEnabled = [](wv2::ICoreWebView2Settings3* s,
                                                  BOOL b) -> HRESULT {
        of(s)->accelerators = b;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }

  FakeSettings() { ++g_live; }
  ~FakeSettings() { --g_live; }

  wv2::ICoreWebView2Settings3 iface{vtbl()};
  ULONG refs = 1;
  // Each flag starts at the opposite of what the test sets, for example script at FALSE before
  // TRUE and zoom at TRUE before FALSE. A setter call that landed in the wrong slot therefore
  // leaves a value that the checks notice.
  BOOL script = FALSE;
  BOOL web_message = FALSE;
  BOOL context_menus = TRUE;
  BOOL zoom = TRUE;
  BOOL accelerators = TRUE;
};

struct FakeMessageArgs {
  static bool answers(REFIID riid) {
    return same_iid(riid, wv2::ICoreWebView2WebMessageReceivedEventArgs::iid);
  }
  static FakeMessageArgs* of(void* self) { return static_cast<FakeMessageArgs*>(self); }
  static const wv2::ICoreWebView2WebMessageReceivedEventArgsVtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2WebMessageReceivedEventArgsVtbl t{};
      t.base = FakeUnknown<FakeMessageArgs>::kVtbl;
      // Every call allocates a fresh copy that belongs to the caller, so reading the text twice
      // means freeing it twice.
      t.get_Source = [](wv2::ICoreWebView2WebMessageReceivedEventArgs* a, LPWSTR* out) -> HRESULT {
        *out = co_string(of(a)->source);
        return S_OK;
      };
      t.TryGetWebMessageAsString = [](wv2::ICoreWebView2WebMessageReceivedEventArgs* a,
                                      LPWSTR* out) -> HRESULT {
        *out = co_string(of(a)->message);
        return S_OK;
      };
      return t;
    }();
    return &v;
  }

  // Only the pointers are kept, so both texts must outlive this object. The tests pass string
  // literals, and what a handler receives is a copy.
  FakeMessageArgs(const wchar_t* s, const wchar_t* m) : source(s), message(m) { ++g_live; }
  ~FakeMessageArgs() { --g_live; }

  wv2::ICoreWebView2WebMessageReceivedEventArgs iface{vtbl()};
  ULONG refs = 1;
  const wchar_t* source;
  const wchar_t* message;
};

struct FakeView {
  static bool answers(REFIID riid) { return same_iid(riid, wv2::ICoreWebView2::iid); }
  static FakeView* of(void* self) { return static_cast<FakeView*>(self); }
  static const wv2::ICoreWebView2Vtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2Vtbl t{};
      t.base = FakeUnknown<FakeView>::kVtbl;
      // The query adds a reference for the caller while the view keeps its own, so the settings
      // survive whichever of the two lets go first.
      t.get_Settings = [](wv2::ICoreWebView2* w, wv2::ICoreWebView2Settings** out) -> HRESULT {
        return wv2::query(&of(w)->settings->iface, out);
      };
      // There is room for one handler, and a second registration would replace the first. Sharing
      // takes a reference of the view's own, so the handler stays alive even if the window drops
      // its pointer.
      t.add_WebMessageReceived = [](wv2::ICoreWebView2* w,
                                    wv2::ICoreWebView2WebMessageReceivedEventHandler* h,
                                    wv2::EventRegistrationToken* token) -> HRESULT {
        of(w)->message_handler = ComRef<wv2::ICoreWebView2WebMessageReceivedEventHandler>::share(h);
        // The value needs more than 32 bits, so a token cut to half its width on the way back
        // would no longer match on removal.
        token->value = 0x1234567890abLL;
        return S_OK;
      };
      t.remove_WebMessageReceived = [](wv2::ICoreWebView2* w,
                                       wv2::EventRegistrationToken token) -> HRESULT {
        // An unknown token is refused before anything changes, so the registered handler stays in
        // place.
        if (token.value != 0x1234567890abLL) return E_INVALIDARG;
        of(w)->message_handler.reset();
        return S_OK;
      };
      return t;
    }();
    return &v;
  }

  FakeView() { ++g_live; }
  ~FakeView() {
    // This gives up the reference the settings were created with; a caller that still holds them
    // keeps them alive. The message handler's ComRef releases itself after this body has run.
    wv2::release(&settings->iface);
    --g_live;
  }

  // What the runtime does when the page posts a message.
  HRESULT post(const wchar_t* source, const wchar_t* message) {
    if (!message_handler) return E_FAIL;
    // The arguments live for one call: they start with a count of 1, which is released right after
    // Invoke. A handler that wanted them later would have to add a reference of its own.
    auto* args = new FakeMessageArgs(source, message);
    auto* handler = message_handler.get();
    const HRESULT hr = handler->lpVtbl->Invoke(handler, &iface, &args->iface);
    wv2::release(&args->iface);
    return hr;
  }

  wv2::ICoreWebView2 iface{vtbl()};
  ULONG refs = 1;
  FakeSettings* settings = new FakeSettings;
  ComRef<wv2::ICoreWebView2WebMessageReceivedEventHandler> message_handler;
};

struct FakeController {
  static bool answers(REFIID riid) {
    return same_iid(riid, wv2::ICoreWebView2Controller::iid) ||
           same_iid(riid, wv2::ICoreWebView2Controller2::iid) ||
           same_iid(riid, wv2::ICoreWebView2Controller4::iid);
  }
  static FakeController* of(void* self) { return static_cast<FakeController*>(self); }
  static const wv2::ICoreWebView2Controller4Vtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2Controller4Vtbl t{};
      // Every derived table holds its parent's as the first member, so three steps down from
      // Controller4 lead to the plain controller's slots, and two steps to Controller2's.
      auto& c = t.base.base.base;
      c.base = FakeUnknown<FakeController>::kVtbl;
      c.put_IsVisible = [](wv2::ICoreWebView2Controller* s, BOOL b) -> HRESULT {
        of(s)->visible = b;
        return S_OK;
      };
      // A RECT is 16 bytes, which the x64 Windows convention passes as a hidden pointer to a copy,
      // while the four-byte colour below travels in a register. Both ways of passing a struct are
      // thus exercised.
      c.put_Bounds = [](wv2::ICoreWebView2Controller* s, RECT r) -> HRESULT {
        of(s)->bounds = r;
        return S_OK;
      };
      c.SetBoundsAndZoomFactor = [](wv2::ICoreWebView2Controller* s, RECT r,
                                    double zoom) -> HRESULT {
        of(s)->bounds = r;
        of(s)->zoom = zoom;
        return S_OK;
      };
      c.MoveFocus = [](wv2::ICoreWebView2Controller* s,
                       wv2::COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
        of(s)->focus = reason;
        return S_OK;
      };
      // The caller gets a reference of its own, and the controller keeps the one it created the
      // view with until its destructor releases it.
      c.get_CoreWebView2 = [](wv2::ICoreWebView2Controller* s, wv2::ICoreWebView2** out) {
        return wv2::query(&of(s)->view->iface, out);
      };
      t.base.base.put_DefaultBackgroundColor = [](wv2::ICoreWebView2Controller2* s,
                                                  wv2::COREWEBVIEW2_COLOR color) -> HRESULT {
        of(s)->background = color;
        return S_OK;
      };
      t.put_AllowExternalDrop = [](wv2::ICoreWebView2Controller4* s, BOOL b) -> HRESULT {
        of(s)->external_drop = b;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }

  FakeController() { ++g_live; }
  ~FakeController() {
    wv2::release(&view->iface);
    --g_live;
  }

  wv2::ICoreWebView2Controller4 iface{vtbl()};
  ULONG refs = 1;
  FakeView* view = new FakeView;
  BOOL visible = FALSE;
  RECT bounds{};
  double zoom = 0;
  // This is none of the declared reasons, so the focus check can pass only after MoveFocus has
  // stored one.
  int focus = -1;
  // The members are alpha, red, green and blue. Opaque white differs from the test's colour in all
  // four, so each of them has to arrive.
  wv2::COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  BOOL external_drop = TRUE;
};

struct FakeOptions {
  static bool answers(REFIID riid) {
    return same_iid(riid, wv2::ICoreWebView2ControllerOptions::iid);
  }
  static FakeOptions* of(void* self) { return static_cast<FakeOptions*>(self); }
  static const wv2::ICoreWebView2ControllerOptionsVtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2ControllerOptionsVtbl t{};
      t.base = FakeUnknown<FakeOptions>::kVtbl;
      t.put_IsInPrivateModeEnabled = [](wv2::ICoreWebView2ControllerOptions* o, BOOL b) -> HRESULT {
        of(o)->in_private = b;
        return S_OK;
      };
      // The environment reads the mode back through this slot when it creates a controller, so the
      // flag crosses the interface in both directions.
      t.get_IsInPrivateModeEnabled = [](wv2::ICoreWebView2ControllerOptions* o,
                                        BOOL* b) -> HRESULT {
        *b = of(o)->in_private;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }

  FakeOptions() { ++g_live; }
  ~FakeOptions() { --g_live; }

  wv2::ICoreWebView2ControllerOptions iface{vtbl()};
  ULONG refs = 1;
  BOOL in_private = FALSE;
};

struct FakeResponse {
  static bool answers(REFIID riid) {
    return same_iid(riid, wv2::ICoreWebView2WebResourceResponse::iid);
  }
  static FakeResponse* of(void* self) { return static_cast<FakeResponse*>(self); }
  static const wv2::ICoreWebView2WebResourceResponseVtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2WebResourceResponseVtbl t{};
      t.base = FakeUnknown<FakeResponse>::kVtbl;
      t.get_StatusCode = [](wv2::ICoreWebView2WebResourceResponse* r, int* out) -> HRESULT {
        *out = of(r)->status;
        return S_OK;
      };
      return t;
    }();
    return &v;
  }

  FakeResponse() { ++g_live; }
  ~FakeResponse() {
    // A response may have no body, so the stream can be null here.
    if (content) content->Release();
    --g_live;
  }

  wv2::ICoreWebView2WebResourceResponse iface{vtbl()};
  ULONG refs = 1;
  // This raw pointer owns one reference, taken when the response is created and dropped in the
  // destructor. Code that replaces the stream has to release the old one.
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
};

struct FakeEnvironment {
  static bool answers(REFIID riid) {
    return same_iid(riid, wv2::ICoreWebView2Environment::iid) ||
           same_iid(riid, wv2::ICoreWebView2Environment10::iid);
  }
  static FakeEnvironment* of(void* self) { return static_cast<FakeEnvironment*>(self); }
  static const wv2::ICoreWebView2Environment10Vtbl* vtbl() {
    static const auto v = [] {
      wv2::ICoreWebView2Environment10Vtbl t{};
      t.base.base = FakeUnknown<FakeEnvironment>::kVtbl;
      t.base.CreateWebResourceResponse =
          [](wv2::ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
             LPCWSTR headers, wv2::ICoreWebView2WebResourceResponse** out) -> HRESULT {
        auto* response = new FakeResponse;
        // The caller releases its stream as soon as the call returns, so the response needs its
        // own reference to read from it later.
        if (content) content->AddRef();
        response->content = content;
        response->status = status;
        // The reason and the headers are copied into strings, so the caller's buffers may go away
        // after the call. Neither may be null, as a std::wstring cannot be assigned from a null
        // pointer.
        response->reason = reason;
        response->headers = headers;
        *out = &response->iface;
        return S_OK;
      };
      // The new object's initial reference goes straight to the caller, so no query and release
      // pair is needed.
      t.CreateCoreWebView2ControllerOptions =
          [](wv2::ICoreWebView2Environment10*,
             wv2::ICoreWebView2ControllerOptions** out) -> HRESULT {
        *out = &(new FakeOptions)->iface;
        return S_OK;
      };
      // A real runtime calls back later, from the message loop; calling at
      // once is what a stand-in may do as well.
      t.CreateCoreWebView2ControllerWithOptions =
          [](wv2::ICoreWebView2Environment10* e, HWND parent,
             wv2::ICoreWebView2ControllerOptions* options,
             wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
        of(e)->parent = parent;
        // The mode is read through the options' table, not from the fake's field, to show that a
        // pointer passed in by the window can be called from the runtime's side.
        options->lpVtbl->get_IsInPrivateModeEnabled(options, &of(e)->in_private);
        auto* controller = new FakeController;
        wv2::ICoreWebView2Controller* base = nullptr;
        // The count goes from 1 to 2 with this query and back to 1 with the release below, so base
        // holds the only reference. A handler that shares it makes 2, and the release after Invoke
        // leaves the handler's 1. If the handler keeps nothing, that release destroys the
        // controller and its view.
        wv2::query(&controller->iface, &base);
        wv2::release(&controller->iface);
        const HRESULT hr = handler->lpVtbl->Invoke(handler, S_OK, base);
        wv2::release(base);
        return hr;
      };
      return t;
    }();
    return &v;
  }

  FakeEnvironment() { ++g_live; }
  ~FakeEnvironment() { --g_live; }

  wv2::ICoreWebView2Environment10 iface{vtbl()};
  ULONG refs = 1;
  HWND parent = nullptr;
  BOOL in_private = FALSE;
};

// A stand-in of the loader's export, of the type the window looks it up as.
HRESULT STDAPICALLTYPE fake_create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Only the call the test means to make is accepted: default browser, no options, a data folder.
  // If the two folder arguments were swapped, the browser folder would be set and the call would
  // fail here.
  if (browser_folder || options || !user_data_folder) return E_INVALIDARG;
  auto* env = new FakeEnvironment;
  wv2::ICoreWebView2Environment* base = nullptr;
  wv2::query(&env->iface, &base);
  wv2::release(&env->iface);
  const HRESULT hr = handler->lpVtbl->Invoke(handler, S_OK, base);
  wv2::release(base);
  return hr;
}
constexpr wv2::CreateCoreWebView2EnvironmentWithOptionsFn kCreateEnvironment =
    fake_create_environment;

// ---- the tests, written as the window will use the interfaces ----

// Given an environment from the loader, the window makes a private controller
// for its HWND, sizes it, makes it transparent and refuses external drops.
void test_environment_to_controller() {
  ComRef<wv2::ICoreWebView2Environment> env;
  // The start value is not S_OK, so the check after the call proves that the callback ran and did
  // not merely leave the variable alone.
  HRESULT created = E_PENDING;
  auto on_env = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT hr, wv2::ICoreWebView2Environment* e) {
        created = hr;
        // The environment is only lent for the duration of the callback. Without a reference of
        // its own the test would be left with a pointer to a deleted object, because the creator
        // releases its reference right after Invoke.
        env = ComRef<wv2::ICoreWebView2Environment>::share(e);
        return S_OK;
      });
  CHECK(kCreateEnvironment(nullptr, L"C:\\data\\WebView2", nullptr, on_env.get()) == S_OK);
  CHECK(created == S_OK);
  CHECK(env);

  ComRef<wv2::ICoreWebView2Environment10> env10;
  // The controller options methods sit in the derived Environment10 table, while the callback
  // delivers the base interface, so the newer one has to be asked for.
  CHECK(wv2::query(env.get(), env10.put()) == S_OK);
  ComRef<wv2::ICoreWebView2ControllerOptions> options;
  CHECK(env10->lpVtbl->CreateCoreWebView2ControllerOptions(env10.get(), options.put()) == S_OK);
  CHECK(options->lpVtbl->put_IsInPrivateModeEnabled(options.get(), TRUE) == S_OK);

  ComRef<wv2::ICoreWebView2Controller> controller;
  auto on_controller = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT hr, wv2::ICoreWebView2Controller* c) {
        if (SUCCEEDED(hr)) controller = ComRef<wv2::ICoreWebView2Controller>::share(c);
        return S_OK;
      });
  // No window exists behind this handle. It is only stored and compared, and must not be given to
  // a Windows function.
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5150));
  CHECK(env10->lpVtbl->CreateCoreWebView2ControllerWithOptions(env10.get(), window, options.get(),
                                                               on_controller.get()) == S_OK);
  // The interface is the fake's first member, so its address is also the fake's. The step through
  // void is needed because the two types are unrelated to the compiler.
  auto* fake_env = static_cast<FakeEnvironment*>(static_cast<void*>(env10.get()));
  CHECK(fake_env->parent == window);
  CHECK(fake_env->in_private == TRUE);
  CHECK(controller);
  // Everything below dereferences the controller. The check above has already recorded the
  // failure.
  if (!controller) return;

  auto& ctl = *controller->lpVtbl;
  // Only the result of this call is checked, because the next call overwrites the rectangle. The
  // bounds verified further down are those of 0, 0, 512, 300.
  CHECK(ctl.put_Bounds(controller.get(), RECT{-3, 7, 509, 307}) == S_OK);
  // The factor 1.25 is exact in binary, so the later comparison with == is reliable.
  CHECK(ctl.SetBoundsAndZoomFactor(controller.get(), RECT{0, 0, 512, 300}, 1.25) == S_OK);
  CHECK(ctl.put_IsVisible(controller.get(), TRUE) == S_OK);
  CHECK(ctl.MoveFocus(controller.get(), wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) == S_OK);

  ComRef<wv2::ICoreWebView2Controller2> controller2;
  CHECK(wv2::query(controller.get(), controller2.put()) == S_OK);
  CHECK(controller2->lpVtbl->put_DefaultBackgroundColor(
            controller2.get(), wv2::COREWEBVIEW2_COLOR{0, 0x12, 0x34, 0x56}) == S_OK);
  ComRef<wv2::ICoreWebView2Controller4> controller4;
  CHECK(wv2::query(controller.get(), controller4.put()) == S_OK);
  CHECK(controller4->lpVtbl->put_AllowExternalDrop(controller4.get(), FALSE) == S_OK);

  auto* fake = static_cast<FakeController*>(static_cast<void*>(controller.get()));
  CHECK(fake->bounds.left == 0 && fake->bounds.top == 0 && fake->bounds.right == 512 &&
        fake->bounds.bottom == 300);
  CHECK(fake->zoom == 1.25);
  CHECK(fake->visible == TRUE);
  CHECK(fake->focus == wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  CHECK(fake->background.A == 0 && fake->background.R == 0x12 && fake->background.G == 0x34 &&
        fake->background.B == 0x56);
  CHECK(fake->external_drop == FALSE);

  // Settings through the base interface, accelerator keys through Settings3.
  ComRef<wv2::ICoreWebView2> view;
  CHECK(ctl.get_CoreWebView2(controller.get(), view.put()) == S_OK);
  ComRef<wv2::ICoreWebView2Settings> settings;
  CHECK(view->lpVtbl->get_Settings(view.get(), settings.put()) == S_OK);
  auto& set = *settings->lpVtbl;
  set.put_IsScriptEnabled(settings.get(), TRUE);
  set.put_IsWebMessageEnabled(settings.get(), TRUE);
  set.put_AreDefaultContextMenusEnabled(settings.get(), FALSE);
  set.put_IsZoomControlEnabled(settings.get(), FALSE);
  ComRef<wv2::ICoreWebView2Settings3> settings3;
  CHECK(wv2::query(settings.get(), settings3.put()) == S_OK);
  CHECK(settings3->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(settings3.get(), FALSE) == S_OK);
  // This looks past the interfaces into the fake to see what the setters stored. It is valid while
  // the controller reference above keeps the view, and with it the settings, alive.
  const FakeSettings& s = *fake->view->settings;
  CHECK(s.script == TRUE && s.web_message == TRUE);
  CHECK(s.context_menus == FALSE && s.zoom == FALSE && s.accelerators == FALSE);

  // An interface the object does not have: refused, and nothing written.
  ComRef<wv2::ICoreWebView2Controller> not_a_controller;
  CHECK(wv2::query(settings.get(), not_a_controller.put()) == E_NOINTERFACE);
  CHECK(!not_a_controller);
}

// Given a page message, the window's handler reads the sending document and
// the text; removing the handler gives back the runtime's reference.
void test_web_message_handler() {
  // The test itself owns the reference the view is created with, and the release at the end of the
  // function gives it back.
  auto* fake_view = new FakeView;
  wv2::ICoreWebView2* view = &fake_view->iface;

  std::wstring source;
  std::wstring text;
  auto handler = make_handler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
      [&](wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        CHECK(sender == view);
        LPWSTR raw = nullptr;
        if (FAILED(args->lpVtbl->get_Source(args, &raw))) return E_FAIL;
        // The first string is freed here before raw is used again, as the next call overwrites the
        // pointer without freeing anything.
        source = take_co_string(raw);
        if (FAILED(args->lpVtbl->TryGetWebMessageAsString(args, &raw))) return E_FAIL;
        text = take_co_string(raw);
        return S_OK;
      });

  wv2::EventRegistrationToken token{};
  CHECK(view->lpVtbl->add_WebMessageReceived(view, handler.get(), &token) == S_OK);
  // One reference belongs to the test's ComRef and one to the view that stored the handler.
  CHECK(refs_of(handler.get()) == 2);
  // The post runs the handler before it returns, so the strings can be checked on the following
  // lines.
  CHECK(fake_view->post(L"http://tervold.localhost/index.html",
                        L"{\"kind\":\"invoke\",\"name\":\"start_download\"}") == S_OK);
  CHECK(source == L"http://tervold.localhost/index.html");
  CHECK(text == L"{\"kind\":\"invoke\",\"name\":\"start_download\"}");

  // A wrong token must be refused. The removal with the real token below then shows that the
  // registration was still there.
  CHECK(view->lpVtbl->remove_WebMessageReceived(view, wv2::EventRegistrationToken{1}) ==
        E_INVALIDARG);
  CHECK(view->lpVtbl->remove_WebMessageReceived(view, token) == S_OK);
  CHECK(refs_of(handler.get()) == 1);
  // With no handler registered the post fails at once, so nothing is invoked and no arguments are
  // created.
  CHECK(fake_view->post(L"http://tervold.localhost/index.html", L"late") == E_FAIL);
  wv2::release(view);
}

// The window answers a page request with an embedded file in a memory stream,
// through the environment's CreateWebResourceResponse.
void test_resource_response() {
  auto* fake_env = new FakeEnvironment;
  ComRef<wv2::ICoreWebView2Environment> env;
  CHECK(wv2::query(&fake_env->iface, env.put()) == S_OK);
  // The query gave env its own reference, so the one from new is dropped here and env becomes the
  // sole owner.
  wv2::release(&fake_env->iface);

  static const char kBody[] = "<!doctype html><title>Tervold Launcher</title>";
  // The length leaves out the literal's terminator, which is not part of the page.
  // SHCreateMemStream copies the bytes into a new stream that is positioned at its start.
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(kBody), sizeof kBody - 1);
  CHECK(stream != nullptr);
  if (!stream) return;
  ComRef<wv2::ICoreWebView2WebResourceResponse> response;
  CHECK(env->lpVtbl->CreateWebResourceResponse(env.get(), stream, 200, L"OK",
                                               L"Content-Type: text/html", response.put()) == S_OK);
  stream->Release();  // the response keeps its own reference

  int status = 0;
  CHECK(response->lpVtbl->get_StatusCode(response.get(), &status) == S_OK && status == 200);
  auto* fake = static_cast<FakeResponse*>(static_cast<void*>(response.get()));
  CHECK(fake->reason == L"OK");
  CHECK(fake->headers == L"Content-Type: text/html");
  // The buffer is one byte longer than the body, and the read asks for all of it. The count that
  // comes back therefore shows where the stream really ends: a terminator stored by mistake would
  // make it one too many.
  char read_back[sizeof kBody] = {};
  ULONG got = 0;
  // The caller's reference is already gone, so a successful read shows that the response kept the
  // stream alive.
  CHECK(fake->content && SUCCEEDED(fake->content->Read(read_back, sizeof read_back, &got)));
  CHECK(got == sizeof kBody - 1 && std::memcmp(read_back, kBody, got) == 0);
}

}  // namespace

// The live count is checked here and not inside the tests, because their local ComRefs release
// their objects only when each function returns. Any value but zero means a reference was leaked
// or an object destroyed twice. The exit code is 0 only when no check failed, so a script can rely
// on it.
int main() {
  test_environment_to_controller();
  CHECK(g_live == 0);
  test_web_message_handler();
  CHECK(g_live == 0);
  test_resource_response();
  CHECK(g_live == 0);
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
