// The GET over libcurl's multi interface. Everything runs on the caller's
// thread: each call drives curl until what it waits for (the response head,
// some body bytes, the end) has come or its deadline has passed, so every wait
// has its own bound and a stalled peer never blocks longer than the timeout.
//
// Redirects are followed here rather than by curl, so that the final head is
// known the moment it arrives, the limit counts exactly, and a bad redirect
// gets its own failure.

#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "http/status.h"
#include "http/url.h"
#include "platform/system_proxy.h"

namespace tervold::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBuilderError = "builder error";

// How long a proxy that is not the last way gets to take the connection.
constexpr std::chrono::milliseconds kProxyConnectLimit{10'000};

Error with_url(std::string_view kind, const std::string& url) {
  std::string message(kind);
  message += " for url (";
  message += url;
  message += ')';
  return Error{std::move(message)};
}

bool global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

// A header name is an RFC 9110 token.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9') return true;
    if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
  });
}

// A control character other than tab, or DEL, could split the request or
// smuggle a second header onto the wire.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

int poll_millis(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

class Transfer {
 public:
  Transfer(std::string requested_url, Options options)
      : requested_url_(std::move(requested_url)), options_(options) {}

  ~Transfer() {
    drop_easy();
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(request_headers_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Checks and stores the request; false when the client cannot be made.
  bool prepare(const Headers& headers) {
    multi_ = curl_multi_init();
    if (!multi_) return false;
    for (const auto& [name, value] : headers) {
      if (!valid_header_name(name) || !valid_header_value(value)) return false;
      // curl drops a header written "Name:" with nothing but white space
      // after it; "Name;" is its way of sending an empty value.
      std::string line = trim(value).empty() ? name + ";" : name + ": " + value;
      curl_slist* appended = curl_slist_append(request_headers_, line.c_str());
      if (!appended) return false;
      request_headers_ = appended;
    }
    return true;
  }

  // Sends the request and follows redirects until a final head has come.
  Result<void> fetch() {
    auto deadline = Clock::now() + options_.timeout;
    std::string url = requested_url_;
    long followed = 0;
    for (;;) {
      // The timeout bounds the peers. Asking the system for a hop's proxy
      // (on Windows, possibly running a script or discovering one on the
      // network, within a bound of its own) is not their time.
      const auto lookup_start = Clock::now();
      const std::vector<Way> ways = ways_to(url);
      deadline += Clock::now() - lookup_start;
      // The ways are tried in order while a proxy cannot be reached at all:
      // a company's script says "PROXY corp:8080; DIRECT" so that a laptop
      // away from the company goes direct.
      for (std::size_t i = 0;; ++i) {
        const bool last = i + 1 == ways.size();
        if (!start(url, ways[i], last)) return Error{std::string(kBuilderError)};
        if (drive_until([this] { return head_done_ || finished_; }, deadline) && head_done_) break;
        if (last || !finished_ || !proxy_unreachable()) {
          return with_url("error sending request", requested_url_);
        }
      }
      if (!redirect_to_) {
        final_url_ = url;
        return {};
      }
      if (followed >= options_.max_redirects) {
        return with_url("error following redirect", requested_url_);
      }
      ++followed;
      auto next = redirect_target(url, *redirect_to_);
      if (!next) return with_url("error following redirect", requested_url_);
      url = std::move(*next);
    }
  }

  Result<size_t> read(std::span<char> out, Clock::time_point until) {
    if (failed_) return body_error();
    if (out.empty()) return size_t{0};
    if (has_pending()) return take_pending(out);
    const auto deadline = std::min(Clock::now() + options_.timeout, until);
    target_ = out;
    delivered_ = 0;
    resume();
    bool arrived = drive_until([this] { return delivered_ > 0 || finished_; }, deadline);
    const size_t delivered = delivered_;
    target_ = {};
    delivered_ = 0;
    if (delivered > 0) return delivered;
    if (!arrived || result_ != CURLE_OK) return fail_body();
    return size_t{0};
  }

  Result<std::string> read_all() {
    if (failed_) return body_error();
    const auto deadline = Clock::now() + options_.timeout;
    std::string body;
    for (;;) {
      body.append(pending_, pending_offset_);
      pending_.clear();
      pending_offset_ = 0;
      resume();
      if (has_pending()) continue;
      if (!drive_until([this] { return has_pending() || finished_; }, deadline)) {
        return fail_body();
      }
      if (finished_ && !has_pending()) {
        if (result_ != CURLE_OK) return fail_body();
        return body;
      }
    }
  }

  int status() const { return static_cast<int>(status_); }
  const std::string& url() const { return final_url_; }
  const Headers& headers() const { return response_headers_; }

 private:
  bool has_pending() const { return pending_offset_ < pending_.size(); }

  size_t take_pending(std::span<char> out) {
    size_t n = std::min(out.size(), pending_.size() - pending_offset_);
    std::memcpy(out.data(), pending_.data() + pending_offset_, n);
    pending_offset_ += n;
    if (pending_offset_ == pending_.size()) {
      pending_.clear();
      pending_offset_ = 0;
    }
    return n;
  }

  // Lets curl hand over the bytes it kept back while we had enough; they
  // arrive in on_body before this returns.
  void resume() {
    if (!paused_ || !easy_) return;
    paused_ = false;
    if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) finish(CURLE_RECV_ERROR);
  }

  Error body_error() const { return with_url("request or response body error", requested_url_); }

  Error fail_body() {
    failed_ = true;
    drop_easy();  // a stalled peer gets no more of our time
    return body_error();
  }

  void drop_easy() {
    if (!easy_) return;
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }

  // One way to a host: a proxy ("[scheme://]host:port"), the empty string
  // for a direct connection, or nothing for curl's own defaults.
  using Way = std::optional<std::string>;

  // The ways to try for url, in order; never empty.
  std::vector<Way> ways_to(const std::string& url) const {
    std::optional<std::vector<std::string>> named = options_.proxies;
    // Where the system keeps proxy settings of its own (Windows), they name
    // the ways of each hop; elsewhere curl's environment defaults stay.
    if (!named) named = platform::system_proxies_for(url);
    if (!named || named->empty()) return {std::nullopt};
    return std::vector<Way>(named->begin(), named->end());
  }

  // Whether the way just tried failed before it reached any server: a proxy
  // whose name does not resolve, that refuses or drops the connection, or
  // that does not answer within the time a proxy gets before the next way.
  bool proxy_unreachable() const {
    if (!via_proxy_) return false;
    if (result_ == CURLE_COULDNT_RESOLVE_PROXY || result_ == CURLE_COULDNT_CONNECT ||
        result_ == CURLE_PROXY) {
      return true;
    }
    curl_off_t connected = 0;
    return result_ == CURLE_OPERATION_TIMEDOUT &&
           curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
           connected == 0;
  }

  // A fresh transfer for one hop by one way; the multi handle keeps its
  // connections. A proxy that is not the last way gets a connection bound of
  // its own, so that one that drops every packet leaves time for the next.
  bool start(const std::string& url, const Way& way, bool last_way) {
    drop_easy();
    response_headers_.clear();
    pending_.clear();
    pending_offset_ = 0;
    paused_ = false;
    head_done_ = false;
    finished_ = false;
    result_ = CURLE_OK;
    status_ = 0;
    redirect_to_.reset();

    easy_ = curl_easy_init();
    if (!easy_) return false;
    bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              // No signals: other threads of the program must not see them.
              curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_) == CURLE_OK &&
              // A proxy's CONNECT answer is not the server's head.
              curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 64L * 1024) == CURLE_OK;
    via_proxy_ = way && !way->empty();
    if (ok && way) ok = curl_easy_setopt(easy_, CURLOPT_PROXY, way->c_str()) == CURLE_OK;
    if (ok && via_proxy_ && !last_way) {
      ok = curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(std::min<long long>(
                                options_.timeout.count(), kProxyConnectLimit.count()))) == CURLE_OK;
    }
    if (!ok || curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      curl_easy_cleanup(easy_);
      easy_ = nullptr;
      return false;
    }
    return true;
  }

  // Lets curl work until done() holds (true) or the deadline passes (false).
  template <class Done>
  bool drive_until(Done done, Clock::time_point deadline) {
    for (;;) {
      if (done()) return true;
      if (!easy_) return false;
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        finish(CURLE_RECV_ERROR);
        continue;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) finish(msg->data.result);
      }
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      if (curl_multi_poll(multi_, nullptr, 0, poll_millis(deadline), nullptr) != CURLM_OK) {
        finish(CURLE_RECV_ERROR);
      }
    }
  }

  void finish(CURLcode result) {
    finished_ = true;
    result_ = result;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (self.head_done_) return length;  // trailers of a chunked body
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      self.response_headers_.clear();
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      self.end_of_head();
      return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !self.response_headers_.empty()) {
      // An obsolete folded continuation of the previous field.
      auto& value = self.response_headers_.back().second;
      auto more = trim(line);
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value += more;
      }
      return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    self.response_headers_.emplace_back(std::string(line.substr(0, colon)),
                                        std::string(trim(line.substr(colon + 1))));
    return length;
  }

  void end_of_head() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      response_headers_.clear();  // an interim answer; the real head follows
      return;
    }
    status_ = status;
    head_done_ = true;
    if (is_redirect(status)) {
      for (auto it = response_headers_.rbegin(); it != response_headers_.rend(); ++it) {
        if (curl_strequal(it->first.c_str(), "Location")) {
          redirect_to_ = it->second;
          break;
        }
      }
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (self.redirect_to_) return length;  // a followed redirect's body is nobody's
    if (self.has_pending()) {
      // Enough is waiting: curl keeps this piece and stops reading the
      // socket until resume(), so memory stays at one piece or two whatever
      // the length of the body.
      self.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Straight into the reader's buffer; only the overflow is kept here.
    size_t direct = std::min(length, self.target_.size() - self.delivered_);
    if (direct > 0) {
      std::memcpy(self.target_.data() + self.delivered_, data, direct);
      self.delivered_ += direct;
    }
    self.pending_.append(data + direct, length - direct);
    return length;
  }

  const std::string requested_url_;
  const Options options_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* request_headers_ = nullptr;

  // The current hop.
  Headers response_headers_;
  long status_ = 0;
  bool head_done_ = false;
  std::optional<std::string> redirect_to_;
  std::string final_url_;
  bool via_proxy_ = false;  // the hop goes through a proxy

  // Body bytes received and not yet read, from pending_offset_ on.
  std::string pending_;
  size_t pending_offset_ = 0;
  // The buffer of the read under way and how much of it is filled.
  std::span<char> target_;
  size_t delivered_ = 0;
  // curl holds back a piece of the body until resume().
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool failed_ = false;
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::~Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;

int Response::status() const { return transfer_->status(); }

std::string Response::reason() const { return std::string(reason_phrase(status())); }

const std::string& Response::url() const { return transfer_->url(); }

const Headers& Response::headers() const { return transfer_->headers(); }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [field, value] : transfer_->headers()) {
    if (field.size() == name.size() &&
        std::equal(name.begin(), name.end(), field.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

Result<size_t> Response::read(std::span<char> out) {
  return transfer_->read(out, Clock::time_point::max());
}

Result<size_t> Response::read(std::span<char> out, Clock::time_point deadline) {
  return transfer_->read(out, deadline);
}

Result<std::string> Response::read_all() { return transfer_->read_all(); }

Result<Response> get(const std::string& url, const Headers& headers, const Options& options) {
  const Error builder_error{std::string(kBuilderError)};
  if (!global_init()) return builder_error;
  if (!fetchable_url(url)) return builder_error;
  auto transfer = std::make_unique<Transfer>(url, options);
  if (!transfer->prepare(headers)) return builder_error;
  auto fetched = transfer->fetch();
  if (!fetched) return fetched.error();
  return Response(std::move(transfer));
}

}  // namespace tervold::http
