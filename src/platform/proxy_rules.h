#pragma once

// How the Windows proxy settings (Internet Options: a proxy list and a bypass
// list) apply to one URL. Plain text rules, so they are tested on every
// platform; system_proxy_windows.cpp reads the settings themselves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervold::platform {

// The proxy for a URL of scheme ("http" or "https") from a list such as
// "host:8080", "http=a:80;https=b:443" or "socks=c:1080", as curl takes it
// ("http://host:8080", "socks4://c:1080"); nothing when no entry applies.
std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme);

// The ways a proxy script's answer names, in order, as WinHTTP hands it on:
// entries separated by ";" or white space, each a proxy "host:port" (as curl
// takes it, "http://host:port"; one with a scheme keeps it), perhaps after
// the script's keyword ("PROXY", "HTTPS", "SOCKS", "SOCKS5"), or "DIRECT", a
// direct connection, which becomes the empty string. Repeats are dropped.
std::vector<std::string> proxies_from_script_answer(std::string_view list);

// True when host matches the bypass list: entries separated by ";" or white
// space, "*" matching any run of characters, compared without regard to
// case; "<local>" matches a host name without a dot.
bool bypasses_proxy(std::string_view bypass_list, std::string_view host);

// The scheme and host of an http or https URL, lower-cased; nothing for
// anything else.
struct UrlHost {
  std::string scheme;
  std::string host;
};
std::optional<UrlHost> url_host(std::string_view url);

}  // namespace tervold::platform
