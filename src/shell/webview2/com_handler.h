#pragma once

// The handler objects the window hands to the WebView2 runtime: each is a COM
// object with IUnknown and one Invoke, whose body is a std::function. The
// runtime holds a reference for as long as it may call the handler; the
// object frees itself with its last reference.

#include <atomic>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "shell/webview2/webview2_api.h"

namespace tervold::shell::wv2 {

inline bool same_iid(REFIID a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

template <class I, class InvokeFn>
class Handler;

// The interface is the first member, so the interface pointer the runtime
// holds is the object's address.
template <class I, class... Args>
class Handler<I, HRESULT(STDMETHODCALLTYPE*)(I*, Args...)> {
 public:
  using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(I::lpVtbl)>>;
  using Body = std::function<HRESULT(Args...)>;

  // A new handler with one reference, which the caller owns.
  static ComRef<I> make(Body body) {
    auto* handler = new Handler(std::move(body));
    return ComRef<I>(&handler->iface_);
  }

 private:
  explicit Handler(Body body) : body_(std::move(body)) {}

  static Handler* of(void* self) { return static_cast<Handler*>(self); }
  static HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (!same_iid(riid, Unknown::iid) && !same_iid(riid, I::iid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    of(self)->refs_.fetch_add(1);
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* self) { return of(self)->refs_.fetch_add(1) + 1; }
  static ULONG STDMETHODCALLTYPE release(void* self) {
    const ULONG left = of(self)->refs_.fetch_sub(1) - 1;
    if (left == 0) delete of(self);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(I* self, Args... args) {
    // A body that throws must not unwind into the runtime.
    try {
      return of(self)->body_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }
  static inline const Vtbl kVtbl = {{query, add_ref, release}, invoke};

  I iface_{&kVtbl};
  std::atomic<ULONG> refs_{1};
  Body body_;
};

// A handler object for interface I (one of the *Handler interfaces of
// webview2_api.h) that runs body on Invoke.
template <class I, class F>
ComRef<I> make_handler(F body) {
  using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(I::lpVtbl)>>;
  return Handler<I, decltype(Vtbl::Invoke)>::make(std::move(body));
}

}  // namespace tervold::shell::wv2
