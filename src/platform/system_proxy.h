#pragma once

// The proxies the user's system settings name for a URL, where the system has
// such settings of its own (on Linux, curl reads the usual environment
// variables itself, so nothing is added here).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tervold::platform {

// The longest a proxy auto-configuration script may take to be found,
// fetched and run for one host. A script on a server that is not there
// (a company's script on a laptop at home) must not stall the start: past
// this the connection goes as the fixed settings say, or direct.
inline constexpr std::chrono::seconds kProxyLookupLimit{5};

// What the settings say for url: the ways to try, in order, each a proxy as
// "[scheme://]host:port" or the empty string for a direct connection (a
// script's "PROXY corp:8080; DIRECT" is two); or nothing when the system
// names none and the HTTP client's own defaults apply. Never fails: a
// setting that cannot be read or a script that cannot be fetched or run in
// time counts as none. The answer is kept per scheme and host for the rest
// of the process, so only the first request to a host waits for a script;
// any thread may call it.
std::optional<std::vector<std::string>> system_proxies_for(const std::string& url);

}  // namespace tervold::platform
