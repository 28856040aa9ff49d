/*
 * Decides by text alone which proxy, if any, a host or URL goes through. Proxy lists, script
 * answers and bypass lists share one splitter, whose parts are views into the caller's text, and
 * keywords and host names are lower-cased before they are compared. Proxies leave here with a
 * scheme in front, and an empty string among the ways means a direct connection. Nothing is kept
 * between calls.
 */
#include "platform/proxy_rules.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tervold::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, so a char above 127 must pass through
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> split(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string_view::npos) end = list.size();
    // Skips empty parts, so "a; b" gives "a" and "b" although two separators stand between them.
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Wildcard match where "*" stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text) {
  // Greedy match that goes back only to the latest "*": star is its place in the pattern, resume
  // the text position where its run currently ends. For "*ab" against "aab", the "b" fails at the
  // second "a", so the run grows by one character and "ab" then matches the rest.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here, so what is left of the pattern may only be stars, which match nothing.
  return p == pattern.size();
}

std::string with_scheme(std::string_view proxy, std::string_view scheme) {
  if (proxy.find("://") != std::string_view::npos) return std::string(proxy);
  return std::string(scheme) + "://" + std::string(proxy);
}

}  // namespace

// An entry for the scheme itself wins wherever it stands, then the first entry without "=", then
// the first "socks=" one. The scheme must come in lower case, since only the list's side is
// lowered.
std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme) {
  std::optional<std::string> any;
  std::optional<std::string> socks;
  for (std::string_view entry : split(list, "; \t")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!any) any = with_scheme(entry, "http");
      continue;
    }
    const std::string kind = lower(entry.substr(0, equals));
    const std::string_view proxy = entry.substr(equals + 1);
    if (proxy.empty()) continue;
    if (kind == scheme) return with_scheme(proxy, "http");
    if (kind == "socks" && !socks) socks = with_scheme(proxy, "socks4");
  }
  if (any) return any;
  return socks;
}

std::vector<std::string> proxies_from_script_answer(std::string_view list) {
  std::vector<std::string> ways;
  // Keeps the first of equal ways, so the order to try them in holds.
  const auto add = [&ways](std::string way) {
    if (std::find(ways.begin(), ways.end(), way) == ways.end()) ways.push_back(std::move(way));
  };
  // The script's own keywords, should they come through: "PROXY a:1".
  std::string_view scheme = "http";
  for (std::string_view entry : split(list, "; \t")) {
    const std::string word = lower(entry);
    if (word == "direct") {
      add(std::string());
    } else if (word == "proxy" || word == "http") {
      scheme = "http";
      continue;
    } else if (word == "https") {
      scheme = "https";
      continue;
    } else if (word == "socks" || word == "socks4") {
      scheme = "socks4";
      continue;
    } else if (word == "socks5") {
      scheme = "socks5";
      continue;
    } else {
      add(with_scheme(entry, scheme));
    }
    scheme = "http";
  }
  return ways;
}

bool bypasses_proxy(std::string_view bypass_list, std::string_view host) {
  const std::string h = lower(host);
  for (std::string_view entry : split(bypass_list, "; \t")) {
    const std::string pattern = lower(entry);
    if (pattern == "<local>") {
      if (h.find('.') == std::string::npos) return true;
      continue;
    }
    if (matches(pattern, h)) return true;
  }
  return false;
}

std::optional<UrlHost> url_host(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlHost result{lower(url.substr(0, colon)), {}};
  if (result.scheme != "http" && result.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  // The path, query and fragment go first, so that an "@" or ":" in them is not taken for part of
  // the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // An IPv6 address loses its brackets and port: "[::1]:80" becomes "::1". Its own colons are
    // why the plain cut at ":" below cannot serve it.
    result.host = lower(rest.substr(1, close - 1));
  } else {
    result.host = lower(rest.substr(0, rest.find(':')));
  }
  if (result.host.empty()) return std::nullopt;
  return result;
}

}  // namespace tervold::platform
