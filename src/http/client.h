#pragma once

// One HTTP GET over libcurl, used by every network operation of the program.
// TLS verifies certificates against the system's roots; only http and https
// URLs are fetched, redirects included. No Accept-Encoding and no User-Agent
// is sent; the request carries exactly the caller's headers besides curl's
// own (Host, Accept). Failures carry the program's texts, always naming the
// URL as the caller gave it:
//   "builder error"                           the client or request cannot be
//                                             made (a URL that is not http or
//                                             https, an invalid header)
//   "error sending request for url (URL)"     no connection, no TLS, no head
//                                             within the timeout
//   "error following redirect for url (URL)"  too many redirects in a row, or
//                                             a Location that is not an http
//                                             or https URL or that leads from
//                                             https down to http
//   "request or response body error for url (URL)"  the body broke off or a
//                                             read ran out of time
// A call blocks its thread; each Response is used by one thread at a time.
//
// Each hop goes the ways Options::proxies or the system's settings name, in
// order: while a proxy cannot be reached at all (its name does not resolve,
// it refuses the connection, or takes none within 10 s), the next way is
// tried, as browsers do with a script's "PROXY corp:8080; DIRECT". A proxy
// that answers, even with an error, is the way taken.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tervold::http {

struct Options {
  // Bounds connecting and receiving the response head; then each single read
  // of the body (read), or the whole body from the first read (read_all).
  std::chrono::milliseconds timeout{30'000};
  // Redirects followed in a row; one more is "error following redirect".
  long max_redirects = 10;
  // The ways to every host, tried in order: proxies ("[scheme://]host:port")
  // and "" for a direct connection. Unset: those the system's settings name
  // for the host (platform::system_proxies_for), or curl's defaults.
  std::optional<std::vector<std::string>> proxies{};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class Transfer;  // the running request; owned by Response

// An answer whose head has arrived. Move-only; dropping it ends the transfer.
class Response {
 public:
  explicit Response(std::unique_ptr<Transfer> transfer);
  ~Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // The final status after redirects, and its reason phrase from the registry.
  int status() const;
  std::string reason() const;
  // The final URL after redirects.
  const std::string& url() const;
  // Headers of the final response in order; names as the server sent them.
  const Headers& headers() const;
  // The first value of a header, the name compared without regard to case;
  // a repeated header's later values are in headers().
  std::optional<std::string> header(std::string_view name) const;

  // Reads up to out.size() bytes of the body; 0 means the end. Each call
  // waits at most the timeout for data. After a failure every read fails.
  Result<size_t> read(std::span<char> out);
  // The same, but waits no later than deadline either: a caller that bounds a
  // whole body, or a whole exchange, reads with its own deadline. A read that
  // runs out of time fails like a stalled one.
  Result<size_t> read(std::span<char> out, std::chrono::steady_clock::time_point deadline);
  // Reads the rest of the body; the whole of it must arrive within the timeout.
  Result<std::string> read_all();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Sends a GET and waits for the response head (following redirects), all of
// it within options.timeout. A header whose name is not a token, or whose
// value holds a control character other than tab or DEL, is refused before
// anything is sent. An empty value is sent as an empty header. Any status is
// a success here; see status_error in http/status.h.
Result<Response> get(const std::string& url, const Headers& headers, const Options& options);

}  // namespace tervold::http
