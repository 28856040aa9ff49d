#pragma once

// The stand-in WebView2 runtime that the window's tests run against: a DLL
// that exports both the loader's entry point (built as WebView2Loader.dll)
// and the installed runtime's own (a test lays a copy out as an installed
// runtime's EmbeddedBrowserWebView.dll), and implements the declared
// interfaces minimally. Where a real runtime is strict, it is too: it serves
// only the single-threaded apartment that made its environment
// (CO_E_NOTINITIALIZED, RPC_E_WRONG_THREAD), creates the user data folder
// and fails the environment when it cannot, and completes the environment,
// the controller and the added document script later, never in the call. No browser is behind it:
// it records what the window asks of a web view and lets a test play the browser's part (a page's
// message, a resource request, a navigation, a new window). What it proves is our side of the
// contract.
//
// Behaviour chosen by the environment of the process:
//   TERVOLD_STANDIN_RUNTIME=missing   the entry point answers as the loader
//                                     does when no runtime is installed
//   TERVOLD_STANDIN_PLAY=first-start  plays the page of a first start: loads
//                                     the document, subscribes to "done" and
//                                     "error", invokes start_download, and
//                                     invokes close_app on done or error
//   TERVOLD_STANDIN_LOG=FILE          appends one line per event to FILE:
//                                     "page STATUS", "item JSON" for each
//                                     item the window hands the page,
//                                     "user-data-folder PATH" and
//                                     "process-failed KIND"
//   TERVOLD_STANDIN_KILL=browser|render  with the first start played: the
//                                     browser (or the page's) process dies
//                                     once start_download is invoked
//   TERVOLD_STANDIN_TEXT_SCALE=X      the user's text scale, which the
//                                     rasterization scale includes
//   TERVOLD_STANDIN_DELAY_MS=N        the environment completes after N ms
//   TERVOLD_STANDIN_TIMES=FILE        appends "controller EPOCH_MS" when the
//                                     controller is handed over (Unix time)
//
// A test reaches the stand-in through standin_api(), exported beside the
// loader's entry point. Strings it returns are allocated with CoTaskMemAlloc
// and belong to the caller. Main thread only, like the runtime's own calls.

#include <windows.h>

#include <cstddef>

extern "C" {

struct StandinApi {
  // Everything recorded so far, as one JSON object (UTF-8):
  //   entry: "loader" or "runtime", the entry point called
  //   user_data_folder, browser_folder: strings given to the entry point
  //   check_running_instance, runtime_type: what the runtime's took
  //   default_background_env: WEBVIEW2_DEFAULT_BACKGROUND_COLOR of the
  //     process when the environment was made, or null
  //   order: the window's calls and the completions, in the order they
  //     happened
  //   live_environments: how many environments made are not yet released
  //   private_mode: bool or null (no options made)
  //   settings: {"IsScriptEnabled": bool, ...} for every put_ made
  //   filters: ["uri|context", ...]
  //   document_scripts: [script, ...]
  //   navigations: [uri, ...] (Navigate calls)
  //   executed: [script, ...] (ExecuteScript calls, in order)
  //   background: [A, R, G, B] or null
  //   external_drop: bool or null
  //   bounds: [left, top, right, bottom] or null
  //   visible: bool or null
  //   parent: the parent window as a number
  //   handlers: {"NavigationStarting": n, ...} how many are registered
  //   closed: bool
  char* (*state)();
  // Raises WebMessageReceived as the page's postMessage(text) from the
  // document at source would (as_string 0: text is JSON, not a string).
  // Returns the handler's HRESULT, or E_FAIL when none is registered.
  HRESULT (*post_message)(const wchar_t* source, const wchar_t* text, int as_string);
  // Raises WebResourceRequested for uri when a filter matches it, as the
  // browser does. *matched says whether one did; the answer the handler set
  // comes back in *status, *headers and *body (*body_size bytes), or status
  // 0 when it set none.
  HRESULT(*request)
  (const wchar_t* uri, int* matched, int* status, char** headers, char** body,
   std::size_t* body_size);
  // Raises NavigationStarting for uri; *cancelled is what the handler left.
  HRESULT (*navigation)(const wchar_t* uri, int* cancelled);
  // Raises NewWindowRequested for uri; *handled is what the handler left.
  HRESULT (*new_window)(const wchar_t* uri, int user_initiated, int* handled);
  // The web view's child window inside the parent, or null.
  HWND (*view_window)();
  // Forgets everything recorded (a test's start).
  void (*reset)();
  // Raises ProcessFailed with kind (0: the browser process exited, which
  // also closes the controller; 1: the page's render process exited; ...).
  HRESULT (*fail_process)(int kind);
};

using StandinApiFn = const StandinApi* (*)();
}
