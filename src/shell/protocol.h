#pragma once

// The wire between the injected page script and the window module, and the
// rules that decide what the page may do. Pure C++ (no GTK), so it is tested
// without a display.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tervold::shell {

// The embedded page's origin. Every page file is served under it, and only a
// page loaded from it may talk to the native side. Each backend has its own
// (the build names it: see CMakeLists.txt).
inline constexpr std::string_view kScheme = TERVOLD_PAGE_SCHEME;
inline constexpr std::string_view kOrigin = TERVOLD_PAGE_ORIGIN;

// kPainted: the page has drawn its first whole frame (fonts and images in),
// so the window may take away what it showed in its place.
enum class MessageKind { kInvoke, kListen, kMinimize, kStartDragging, kToggleMaximize, kPainted };

// One request of the page: {id, kind, nonce, name?, args?}.
struct Message {
  std::uint64_t id = 0;  // the page's call number, echoed in the reply
  MessageKind kind = MessageKind::kInvoke;
  std::string nonce;             // the secret the injected script was given
  std::string name;              // command (invoke) or event (listen)
  std::string args_json = "{}";  // invoke only: a JSON object, compact
};

// Parses a message. A message whose id can be read but whose rest is wrong is
// still an error; error_id then holds the id so that the call can be rejected.
struct ParseFailure {
  std::string reason;
  std::optional<std::uint64_t> id;
};
struct ParsedMessage {
  std::optional<Message> message;
  ParseFailure failure;  // meaningful when message is empty
};
ParsedMessage parse_message(std::string_view text);

// True when uri lies within the embedded origin (scheme and host exactly,
// followed by a path or nothing).
bool is_embedded_uri(std::string_view uri);

// Items of one batch for the page, each a JSON object. payload_json and
// value_json must already be valid JSON (see is_json).
std::string event_item(std::string_view event, std::string_view payload_json);
std::string reply_value_item(std::uint64_t id, std::string_view value_json);
std::string reply_error_item(std::uint64_t id, std::string_view reason);

// The script that hands items, in order, to the injected script.
std::string batch_script(const std::vector<std::string>& items);

// Whether text is one complete JSON value; only such text is ever placed into
// a script, so a payload cannot become code.
bool is_json(std::string_view text);

// The injected script with its secret and its channel filled in. channel is
// where the backend's message channel is found: a path of property names from
// window, e.g. "webkit.messageHandlers.tervold"; the script posts each
// request as a string to its postMessage.
std::string bridge_script(std::string_view nonce, std::string_view channel);

// What to do with a navigation the page starts.
enum class NavigationVerdict {
  kAllow,        // stays in the embedded origin (or an about:blank/srcdoc frame)
  kOpenOutside,  // the system's handler opens it; the window stays
  kRefuse,
};

struct NavigationRequest {
  std::string uri;
  bool new_window = false;     // target _blank or window.open
  bool link_click = false;     // the user clicked a link
  unsigned mouse_button = 0;   // 1: primary
  bool ctrl_or_shift = false;  // a modifier that asks for another window
};

// Decides a navigation: only the embedded origin is shown in the window; a
// primary click on a link meant for elsewhere (new window, or Ctrl/Shift held)
// to another origin with one of open_schemes goes to the system's handler;
// everything else is refused.
NavigationVerdict decide_navigation(const NavigationRequest& request,
                                    const std::vector<std::string>& open_schemes);

// Splits "http,https,mailto" into lower-case names, skipping empty ones.
std::vector<std::string> split_schemes(std::string_view list);

}  // namespace tervold::shell
