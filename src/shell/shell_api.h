#ifndef TERVOLD_SHELL_SHELL_API_H_
#define TERVOLD_SHELL_SHELL_API_H_

/* The C interface between the program and the window module. The program
 * loads the module only on the windowed start, so that a fast launch never
 * maps the window libraries; everything crosses this border as plain C
 * values. The module exports one symbol, TERVOLD_SHELL_ENTRY, a function that
 * returns its table of operations; it defines that function with
 * TERVOLD_SHELL_EXPORT. */

#include <stddef.h>

#ifdef _WIN32
#define TERVOLD_SHELL_EXPORT __declspec(dllexport)
#else
#define TERVOLD_SHELL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TERVOLD_SHELL_ABI_VERSION 3
#define TERVOLD_SHELL_ENTRY "tervold_shell_entry"

typedef struct tervold_shell tervold_shell;

/* The window record and the page's grants. Strings are UTF-8 and are copied
 * by create; the caller keeps ownership. */
typedef struct {
  const char* label; /* the window's name, which the grants name */
  const char* title; /* window title, shown in the task switcher */
  const char* page;  /* the embedded file loaded first, e.g. "index.html" */
  int width;         /* inner size in logical pixels */
  int height;
  int centred; /* non-zero: placed in the middle of its monitor */
  int resizable;
  int decorated;    /* non-zero: the system frame and title bar */
  int transparent;  /* non-zero: the desktop shows where the page paints nothing */
  int skip_taskbar; /* non-zero: no taskbar button */
  int takes_focus;
  int private_browsing; /* non-zero: no cookies, storage or cache survive the window */
  int zoom_shortcuts;   /* non-zero: Ctrl with plus, minus, 0 or the wheel zooms */
  int developer_tools;  /* non-zero: the inspector can be opened */
  /* What the page may ask of the window besides commands and events. */
  int grant_minimize;
  int grant_start_dragging;
  int grant_toggle_maximize;
  /* Comma-separated schemes ("http,https,mailto,tel") whose links leave the
   * window for the system's handler; NULL or empty: no link opening. */
  const char* open_link_schemes;
  /* The folder where a web view that needs one on disk keeps its browser
   * data (WebView2's user data folder), created by the web view when it
   * starts; NULL: the backend's own choice, never the program's folder. The
   * GTK backend keeps nothing on disk. */
  const char* web_data_dir;
} tervold_window_config;

/* Outcome of a command handler. */
typedef enum {
  TERVOLD_COMMAND_NOT_FOUND = 0, /* no such command: the shell rejects the call */
  TERVOLD_COMMAND_ANSWERED = 1,  /* *answer holds the JSON value the promise resolves with */
  TERVOLD_COMMAND_FAILED = 2     /* *answer holds the reason the promise is rejected with */
} tervold_command_status;

/* Receives the page's command invocations on the main thread, one at a time.
 * name is name_size bytes as the page sent them, which may include NUL bytes:
 * a command is matched on all of them, never on a terminated prefix (a page's
 * "close_app\0x" is not close_app). name is terminated after name_size bytes
 * as well. args_json is a compact JSON object, terminated; NUL bytes inside its
 * strings are escaped. Both live for the call only. The handler stores its
 * answer (JSON text or a reason) with set_answer(answer_ctx, text); without
 * one the answer is null. It must not block. */
typedef tervold_command_status (*tervold_command_fn)(
    void* user, tervold_shell* shell, const char* name, size_t name_size, const char* args_json,
    void (*set_answer)(void* answer_ctx, const char* text), void* answer_ctx);

typedef struct {
  int abi_version; /* TERVOLD_SHELL_ABI_VERSION */

  /* Creates the window from config and starts loading the page, on the
   * calling thread, which becomes the shell's main thread. Commands go to
   * handler(user, ...). Returns NULL on failure and writes a one-line reason
   * of at most error_size bytes (terminated) to error; a backend whose system
   * has an error box (WebView2) has shown the reason to the user as well
   * before it returns. */
  tervold_shell* (*create)(const tervold_window_config* config, tervold_command_fn handler,
                           void* user, char* error, size_t error_size);

  /* Runs the main loop until request_exit; returns the status given there.
   * A web view that fails for good meanwhile (WebView2: its browser or
   * page process ended) ends the loop with a non-zero status of its own once
   * the user has been told. Main thread only. */
  int (*run)(tervold_shell* shell);

  /* Asks the main loop to end with status. Returns 0 when no loop is running
   * to take the request. Main thread only. */
  int (*request_exit)(tervold_shell* shell, int status);

  /* Hands one event to the page: payload_json is already JSON. Any thread;
   * events reach the page in the order of the calls. Returns 0 when the event
   * cannot be taken (the shell is shutting down). */
  int (*emit)(tervold_shell* shell, const char* event, const char* payload_json);

  /* Closes the window and frees the shell. Main thread only; no emit may run
   * or follow. The program itself never calls it: it ends with _exit. */
  void (*destroy)(tervold_shell* shell);

  /* For test hosts that watch the page; the program never calls it, and the
   * page cannot reach it. Runs script in the page of the window this module
   * made and calls done(user, text) on the main thread with the value turned
   * into a string, or with NULL when there is no window or the script
   * failed. Any thread. Returns 0 when the request cannot be queued. */
  int (*evaluate)(const char* script, void (*done)(void* user, const char* text), void* user);
} tervold_shell_api;

typedef const tervold_shell_api* (*tervold_shell_entry_fn)(void);

/* A build that links the window into the program itself instead of a module
 * (TERVOLD_SHELL_BUILTIN: the Windows program is one file) reaches the same
 * table through this function; nothing is loaded for it. */
const tervold_shell_api* tervold_shell_builtin(void);

#ifdef __cplusplus
}
#endif

#endif /* TERVOLD_SHELL_SHELL_API_H_ */
