#include "http/url.h"

#include <curl/curl.h>

#include <memory>

namespace tervold::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The scheme of an absolute http or https URL, or nothing.
std::optional<std::string> web_scheme(CURLU* u) {
  auto scheme = part(u, CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  return scheme;
}

UrlHandle parse(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
}

}  // namespace

bool fetchable_url(const std::string& url) {
  auto u = parse(url);
  return u && web_scheme(u.get());
}

std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  auto u = parse(from);
  if (!u) return std::nullopt;
  auto from_scheme = web_scheme(u.get());
  if (!from_scheme) return std::nullopt;
  // Setting a URL on a handle that holds one resolves it against that one.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  auto to_scheme = web_scheme(u.get());
  if (!to_scheme || (*from_scheme == "https" && *to_scheme == "http")) return std::nullopt;
  return part(u.get(), CURLUPART_URL);
}

}  // namespace tervold::http
