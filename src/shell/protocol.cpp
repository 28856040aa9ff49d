/*
 * Turns page messages into Message values, builds the JSON items and scripts that go back, and
 * decides where a navigation may lead. Parsing checks only the shape of a message; comparing the
 * secret is left to the caller. Text from outside is either escaped by json_string or inserted as
 * it stands, and in the second case the caller must have checked it with is_json. The functions
 * share no mutable state.
 */
#include "shell/protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

namespace tervold::shell {

// The injected script's text, with placeholders for the secret and the
// channel; generated from bridge.js at build time.
extern const char kBridgeScriptTemplate[];

namespace {

using nlohmann::json;

// The largest id a page script can count to exactly.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

// Matches the whole text, case included: "Invoke" gives nullopt. A new MessageKind needs an entry
// here before a page can ask for it.
std::optional<MessageKind> kind_from(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, MessageKind>, 6> kKinds{{
      {"invoke", MessageKind::kInvoke},
      {"listen", MessageKind::kListen},
      {"minimize", MessageKind::kMinimize},
      {"startDragging", MessageKind::kStartDragging},
      {"toggleMaximize", MessageKind::kToggleMaximize},
      {"painted", MessageKind::kPainted},
  }};
  for (const auto& [text, kind] : kKinds) {
    if (s == text) return kind;
  }
  return std::nullopt;
}

// Gives text as a quoted, escaped JSON string. The replace handler puts U+FFFD where the UTF-8 is
// invalid; the default handler would throw instead.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of an absolute URI, lower-cased, or empty.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = uri.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(scheme);
}

ParsedMessage fail(std::string reason, std::optional<std::uint64_t> id = std::nullopt) {
  return {std::nullopt, {std::move(reason), id}};
}

}  // namespace

ParsedMessage parse_message(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception&) {
    return fail("message is not JSON");
  }
  if (!doc.is_object()) return fail("message is not an object");

  auto id_it = doc.find("id");
  // Negative numbers, fractions and strings are refused along with ids above 9007199254740991,
  // which a page script could not tell apart from their neighbours.
  if (id_it == doc.end() || !id_it->is_number_unsigned() ||
      id_it->get<std::uint64_t>() > kMaxSafeInteger) {
    return fail("message has no valid id");
  }
  // From here on each failure carries the id, so that receive can reject the page's call.
  Message m;
  m.id = id_it->get<std::uint64_t>();

  auto kind_it = doc.find("kind");
  if (kind_it == doc.end() || !kind_it->is_string()) return fail("message has no kind", m.id);
  auto kind = kind_from(kind_it->get_ref<const std::string&>());
  if (!kind)
    return fail("unknown request " + json_string(kind_it->get_ref<const std::string&>()), m.id);
  m.kind = *kind;

  auto nonce_it = doc.find("nonce");
  // A missing or non-string nonce is no parse error: it stays empty and fails the comparison with
  // the channel's secret in receive.
  if (nonce_it != doc.end() && nonce_it->is_string()) m.nonce = nonce_it->get<std::string>();

  if (m.kind == MessageKind::kInvoke || m.kind == MessageKind::kListen) {
    auto name_it = doc.find("name");
    if (name_it == doc.end() || !name_it->is_string()) return fail("request has no name", m.id);
    m.name = name_it->get<std::string>();
  }
  if (m.kind == MessageKind::kInvoke) {
    auto args_it = doc.find("args");
    // Absent or null args leave the default "{}", so the handler still gets an object.
    if (args_it != doc.end() && !args_it->is_null()) {
      if (!args_it->is_object()) return fail("command arguments are not an object", m.id);
      // dump escapes control characters, NUL among them, so the text reaches the handler whole
      // through c_str().
      m.args_json = args_it->dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return {std::move(m), {}};
}

bool is_embedded_uri(std::string_view uri) {
  if (uri.size() < kOrigin.size()) return false;
  // Scheme and host compare without case; the rest must start a path.
  if (lower(uri.substr(0, kOrigin.size())) != kOrigin) return false;
  auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/';
}

std::string event_item(std::string_view event, std::string_view payload_json) {
  std::string out = "{\"event\":" + json_string(event) + ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

std::string reply_value_item(std::uint64_t id, std::string_view value_json) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
  out += value_json;
  out += '}';
  return out;
}

std::string reply_error_item(std::uint64_t id, std::string_view reason) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + json_string(reason) + "}";
}

std::string batch_script(const std::vector<std::string>& items) {
  // The 32 bytes cover the 29 of the call around the items; each item adds its length and one for
  // a comma.
  std::size_t size = 32;
  for (const auto& item : items) size += item.size() + 1;
  std::string out;
  out.reserve(size);
  out += "window.__tervold_deliver([";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  out += "]);";
  return out;
}

// accept reports bad input as false instead of throwing; empty text is false as well.
bool is_json(std::string_view text) { return json::accept(text); }

std::string bridge_script(std::string_view nonce, std::string_view channel) {
  std::string script = kBridgeScriptTemplate;
  const std::pair<std::string_view, std::string_view> fills[] = {{"@NONCE@", nonce},
                                                                 {"@CHANNEL@", channel}};
  for (const auto& [placeholder, value] : fills) {
    // Only the first occurrence of a placeholder is filled, and the value goes in unescaped, so it
    // must suit the place where the template puts it.
    auto at = script.find(placeholder);
    if (at != std::string::npos) script.replace(at, placeholder.size(), value);
  }
  return script;
}

std::vector<std::string> split_schemes(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    // " HTTP, ,mailto" gives "http" and "mailto". Without a comma, substr takes all that is left.
    auto comma = list.find(',');
    auto part = list.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.push_back(lower(part));
    // The last part must end the loop here: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never finish.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

NavigationVerdict decide_navigation(const NavigationRequest& request,
                                    const std::vector<std::string>& open_schemes) {
  const std::string_view uri = request.uri;
  if (is_embedded_uri(uri)) {
    // A new window would be a second, ungranted web view: never.
    return request.new_window ? NavigationVerdict::kRefuse : NavigationVerdict::kAllow;
  }
  // Frames without a document of their own inherit the page's origin.
  if (!request.new_window && (uri == "about:blank" || uri == "about:srcdoc")) {
    return NavigationVerdict::kAllow;
  }
  const bool meant_elsewhere = request.new_window || request.ctrl_or_shift;
  // With "https" in open_schemes, a primary click with Ctrl held on an https link opens outside; a
  // plain click in the same window is refused, and so is a window.open without a link click.
  if (request.link_click && request.mouse_button == 1 && meant_elsewhere) {
    auto scheme = scheme_of(uri);
    if (!scheme.empty() &&
        std::find(open_schemes.begin(), open_schemes.end(), scheme) != open_schemes.end()) {
      return NavigationVerdict::kOpenOutside;
    }
  }
  return NavigationVerdict::kRefuse;
}

}  // namespace tervold::shell
