#pragma once

// What every backend does with the messages of its page, apart from the
// window itself: the page's secret, the checks on each request (embedded
// origin, secret, grants), commands handed to the program's handler and their
// outcome turned into replies, subscriptions, and events on their way to the
// page. A backend creates the window, serves the page's files, carries the
// messages both ways and runs the loop; it hands this part a small table of
// what only it can do (WindowCalls).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell_api.h"

namespace tervold::shell {

// What only the backend can do for its page.
struct WindowCalls {
  // Hands one item (a reply or an event, JSON) to the page after every item
  // handed before. Any thread. False when the window no longer takes items.
  std::function<bool(std::string item)> post;
  // The window requests, on the main thread. An error is the reason the
  // page's call is rejected with.
  std::function<Result<void>()> minimize;
  std::function<Result<void>()> start_dragging;
  std::function<Result<void>()> toggle_maximize;
  // The page has drawn its first whole frame; main thread. Empty: the
  // backend shows nothing in its place.
  std::function<void()> painted;
};

// One window's end of the channel to its page.
struct PageChannel {
  std::string label;  // the window's name, which refusals name
  std::string nonce;  // the secret only the injected script knows
  bool grant_minimize = false;
  bool grant_start_dragging = false;
  bool grant_toggle_maximize = false;
  std::vector<std::string> open_schemes;  // link schemes for the system's handler

  tervold_command_fn handler = nullptr;  // the program's commands
  void* user = nullptr;                  // handed back to handler
  tervold_shell* shell = nullptr;        // handed to handler: the backend's shell

  std::uint64_t next_subscription = 1;
  WindowCalls calls;
};

// A channel for the window of config with a fresh secret, or an error when
// the record lacks something a window needs. shell and calls are the
// backend's to fill in.
Result<PageChannel> open_channel(const tervold_window_config* config, tervold_command_fn handler,
                                 void* user);

// Answers one message the page posted: text as it arrived, page_uri the
// address of the document that posted it. Whatever it asks, the page gets
// one reply through calls.post, except for a message too broken to name its
// call. Main thread only; the handler runs inside.
void receive(PageChannel& channel, std::string_view text, std::string_view page_uri);

// Hands an event to the page. False when payload_json is not one JSON value
// (it would become code) or the window no longer takes items. Any thread.
bool send_event(const PageChannel& channel, const char* event, const char* payload_json);

// Copies text, cut to fit, into a caller's buffer of size bytes, terminated.
void copy_error(char* error, std::size_t size, std::string_view text);

}  // namespace tervold::shell
