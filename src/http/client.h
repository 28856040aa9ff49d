#pragma once

// One HTTP GET over libcurl, used by every network operation of the program.
// TLS verifies certificates against the system's roots. Failures carry the
// program's texts: "error sending request for url (...)", "HTTP status client
// error (404 Not Found) for url (...)", and so on.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tervold::http {

struct Options {
  // Bounds connecting and receiving the response head; then each single read
  // of the body (read), or the whole body from the first read (read_all).
  std::chrono::milliseconds timeout{30'000};
  // Redirects followed in a row; one more is "error following redirect".
  long max_redirects = 10;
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
  // The last value of a header, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;

  // Reads up to out.size() bytes of the body; 0 means the end. Each call
  // waits at most the timeout for data.
  Result<size_t> read(std::span<char> out);
  // Reads the rest of the body; the whole of it must arrive within the timeout.
  Result<std::string> read_all();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Sends a GET and waits for the response head (following redirects). Any
// status is a success here; see status_error.
Result<Response> get(const std::string& url, const Headers& headers, const Options& options);

// The registry's reason phrase for a status code, or "<unknown status code>".
std::string_view reason_phrase(int status);

// "HTTP status client error (404 Not Found) for url (...)" for 400 to 499,
// "HTTP status server error (...)" for 500 to 599; nothing for other codes.
std::optional<Error> status_error(int status, const std::string& url);

}  // namespace tervold::http
