#pragma once

// The URLs the client will fetch, and where a redirect leads.

#include <optional>
#include <string>

namespace tervold::http {

// True when url is an absolute http or https URL that curl can parse.
bool fetchable_url(const std::string& url);

// The absolute URL that a redirect from `from` with the given Location leads
// to, resolved as a browser would; nothing when it leads nowhere we follow:
// not a URL, a scheme other than http and https, or from https down to plain
// http, which would hand a file we are about to run to anyone on the path.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location);

}  // namespace tervold::http
