#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/status.h"
#include "support/loopback_server.h"
#include "support/server_helpers.h"

namespace tervold::http {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;
using testing::RefusingPort;

constexpr Options kFast{300ms, 10};
// For tests about something other than time: a chain of a dozen hops can
// take longer than kFast on a busy machine or under Wine.
constexpr Options kRoomy{10s, 10};

// Pieces of a body that the server sends with a pause before each one.
constexpr size_t kSlowPieces = 20;
constexpr auto kSlowPause = 40ms;
constexpr std::string_view kSlowPiece = "0123456789";

std::string random_bytes(size_t n) {
  std::mt19937 gen(1234);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Reads the body through read() in pieces of the given size until the end or
// the first failure; returns what arrived and the failure, if any.
struct Drained {
  std::string body;
  std::optional<Error> error;
};
Drained drain(Response& response, size_t piece = 8192) {
  Drained out;
  std::vector<char> buffer(piece);
  for (;;) {
    auto n = response.read(buffer);
    if (!n) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.body.append(buffer.data(), *n);
  }
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // Counted before any answer goes out, so the count is final once the
    // client has its response.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204 && res.status != 304) res.set_content("status body", "text/plain");
    });
    s.Get("/echo", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("echo", "text/plain");
    });
    s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/redirect/" + std::to_string(left - 1), 302);
      }
    });
    s.Get(R"(/code-redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/redirect/0", std::stoi(req.matches[1]));
    });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 301); });
    s.Get("/bad-redirect/scheme", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/file", 302);
    });
    s.Get("/bad-redirect/syntax", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://[::1/", 302);
    });
    s.Get("/found-without-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content("no location", "text/plain");
    });
    s.Get("/twice", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Twice", "first");
      res.set_header("x-twice", "second");
      res.set_content("", "text/plain");
    });
    s.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_, "application/octet-stream");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    s.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      gate_.wait();
      res.set_content("too late", "text/plain");
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(big_.data(), 100);
                                 gate_.wait();
                                 return false;
                               });
    });
    s.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes, sends 400 and hangs up.
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(big_.data(), 400);
                                 return false;
                               });
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= kSlowPieces * kSlowPiece.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         std::this_thread::sleep_for(kSlowPause);
                                         return sink.write(kSlowPiece.data(), kSlowPiece.size());
                                       });
    });
    server_.start();
  }

  void TearDown() override {
    gate_.release();
    server_.stop();
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  const std::string big_ = random_bytes(3 * 1024 * 1024 + 17);
  LoopbackServer server_;
  Gate gate_;
  std::atomic<int> requests_{0};
};

TEST_F(ClientTest, ReportsStatusWithRegistryReason) {
  struct Case {
    int status;
    std::string_view reason;
    std::string_view failure;  // empty: not a failure
  };
  const Case cases[] = {
      {200, "OK", ""},
      {204, "No Content", ""},
      {299, "<unknown status code>", ""},
      {300, "Multiple Choices", ""},
      {304, "Not Modified", ""},
      {404, "Not Found", "HTTP status client error (404 Not Found) for url ("},
      {418, "<unknown status code>",
       "HTTP status client error (418 <unknown status code>) for url ("},
      {503, "Service Unavailable", "HTTP status server error (503 Service Unavailable) for url ("},
      {599, "<unknown status code>",
       "HTTP status server error (599 <unknown status code>) for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string u = url("/status/" + std::to_string(c.status));
    auto response = get(u, {}, kFast);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->reason(), c.reason);
    EXPECT_EQ(response->url(), u);
    auto failure = status_error(response->status(), u);
    if (c.failure.empty()) {
      EXPECT_FALSE(failure.has_value());
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->message, std::string(c.failure) + u + ")");
    }
  }
}

TEST(ClientWire, SendsHeadersExactlyAndNothingOfItsOwn) {
  testing::CapturingServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto response =
      get(server.base_url() + "/path?q=1",
          {{"If-None-Match", "W/\"a b\""}, {"X-Empty", ""}, {"X-Blank", " \t"}, {"X-Tab", "a\tb"}},
          kFast);
  ASSERT_TRUE(response.ok()) << response.error().message;
  auto body = response->read_all();
  ASSERT_TRUE(body.ok()) << body.error().message;
  EXPECT_EQ(*body, "ok");
  const std::string head = server.request_head();
  EXPECT_TRUE(head.starts_with("GET /path?q=1 HTTP/1.1\r\n")) << head;
  for (std::string_view line : {"\r\nIf-None-Match: W/\"a b\"\r\n", "\r\nX-Empty:\r\n",
                                "\r\nX-Blank:\r\n", "\r\nX-Tab: a\tb\r\n"}) {
    EXPECT_NE(head.find(line), std::string::npos) << line << " in\n" << head;
  }
  for (std::string_view name : {"User-Agent", "Accept-Encoding", "\r\nTE:", "Content-Length"}) {
    EXPECT_EQ(head.find(name), std::string::npos) << name << " in\n" << head;
  }
}

TEST(ClientWire, TakesTheFinalHeadOnly) {
  // Interim 1xx heads are skipped, trailers are not headers, folded lines
  // join their field.
  struct Case {
    std::string_view name;
    std::string answer;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  const Case cases[] = {
      {"interim",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nETag: \"x\"\r\n\r\nok",
       200,
       {{"Content-Length", "2"}, {"ETag", "\"x\""}},
       "ok"},
      {"trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n",
       200,
       {{"Transfer-Encoding", "chunked"}},
       "abcde"},
      {"folded",
       "HTTP/1.1 404 Whatever\r\nX-Long: one\r\n two\r\nContent-Length: 0\r\n\r\n",
       404,
       {{"X-Long", "one two"}, {"Content-Length", "0"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturingServer server(c.answer);
    auto response = get(server.base_url() + "/", {}, kFast);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->headers(), c.headers);
    auto body = response->read_all();
    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_EQ(*body, c.body);
    EXPECT_EQ(response->headers(), c.headers);
  }
}

// The ways a proxy script names are tried in order while a proxy cannot be
// reached at all, as browsers do with "PROXY corp:8080; DIRECT" away from
// the company; the last way's failure is the request's. A proxy that answers
// is the way taken, whatever it answers.
TEST_F(ClientTest, ProxiesAreTriedInOrderWhileTheyCannotBeReached) {
  RefusingPort dead;
  const std::string dead_proxy = dead.base_url();
  LoopbackServer proxy;
  proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via the proxy", "text/plain");
  });
  proxy.start();
  struct Case {
    const char* name;
    std::vector<std::string> ways;
    std::string body;  // empty: the request fails
  } cases[] = {
      {"a dead proxy, then direct", {dead_proxy, ""}, "echo"},
      {"a dead proxy, then one that answers", {dead_proxy, proxy.base_url(), ""}, "via the proxy"},
      {"a proxy that answers comes first", {proxy.base_url(), ""}, "via the proxy"},
      {"only a dead proxy", {dead_proxy}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = kRoomy;
    options.proxies = c.ways;
    auto response = get(url("/echo"), {}, options);
    if (c.body.empty()) {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().message, "error sending request for url (" + url("/echo") + ")");
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error().message;
    auto body = response->read_all();
    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_EQ(*body, c.body);
  }
}

TEST_F(ClientTest, RefusesInvalidHeaderBeforeSending) {
  const std::pair<std::string, std::string> cases[] = {
      {"If-None-Match", "\"a\"\r\nX-Injected: 1"},
      {"If-None-Match", "line\nbreak"},
      {"If-None-Match", "carriage\rreturn"},
      {"If-None-Match", std::string("nul\0byte", 8)},
      {"If-None-Match", "bell\x07"},
      {"If-None-Match", "unit\x1f"},
      {"If-None-Match", "del\x7f"},
      {"Bad Name", "value"},
      {"Bad:Name", "value"},
      {"", "value"},
  };
  for (const auto& header : cases) {
    SCOPED_TRACE(header.first + " = " + header.second);
    auto response = get(url("/echo"), {header}, kFast);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "builder error");
  }
  // A valid request afterwards is the first the server ever saw.
  ASSERT_TRUE(get(url("/echo"), {}, kFast).ok());
  EXPECT_EQ(requests_.load(), 1);
}

TEST_F(ClientTest, RefusesUrlsItCannotFetch) {
  for (const std::string u : {"", "not a url", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    SCOPED_TRACE(u);
    auto response = get(u, {}, kFast);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "builder error");
  }
}

TEST_F(ClientTest, FollowsRedirectsUpToTheLimit) {
  // Ten redirects in a row, each status that redirects, and the final URL.
  {
    auto response = get(url("/redirect/10"), {}, kRoomy);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->url(), url("/redirect/0"));
    auto body = response->read_all();
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "arrived");
  }
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    auto response = get(url("/code-redirect/" + std::to_string(code)), {}, kRoomy);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->url(), url("/redirect/0"));
  }
  // A redirect status without a Location is an answer of its own.
  auto response = get(url("/found-without-location"), {}, kRoomy);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status(), 302);
}

TEST_F(ClientTest, FailsOnTooManyOrBadRedirects) {
  for (std::string_view path :
       {"/redirect/11", "/loop", "/bad-redirect/scheme", "/bad-redirect/syntax"}) {
    SCOPED_TRACE(path);
    auto response = get(url(path), {}, kRoomy);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "error following redirect for url (" + url(path) + ")");
  }
  // The limit is a parameter.
  auto response = get(url("/redirect/3"), {}, Options{kRoomy.timeout, 2});
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(get(url("/redirect/2"), {}, Options{kRoomy.timeout, 2}).ok());
}

TEST_F(ClientTest, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  auto response = get(url("/twice"), {}, kFast);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->header("X-TWICE"), "first");
  EXPECT_EQ(response->header("missing"), std::nullopt);
  std::vector<std::string> values;
  for (const auto& [name, value] : response->headers()) {
    if (name == "X-Twice" || name == "x-twice") values.push_back(value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ClientTest, DeliversBodiesWhole) {
  for (size_t piece : {size_t{1}, size_t{8192}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    auto response = get(url("/big"), {}, kFast);
    ASSERT_TRUE(response.ok());
    if (piece == 1) {
      // A tiny buffer for the first bytes, then the normal one.
      std::array<char, 1> one{};
      auto n = response->read(one);
      ASSERT_TRUE(n.ok());
      ASSERT_EQ(*n, 1u);
      EXPECT_EQ(one[0], big_[0]);
      auto rest = drain(*response);
      ASSERT_FALSE(rest.error.has_value()) << rest.error->message;
      EXPECT_TRUE(rest.body == big_.substr(1));
      continue;
    }
    auto got = drain(*response, piece);
    ASSERT_FALSE(got.error.has_value()) << got.error->message;
    EXPECT_TRUE(got.body == big_);
    // The end stays the end.
    std::array<char, 16> more{};
    auto n = response->read(more);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
  }
  {
    auto response = get(url("/big"), {}, kFast);
    ASSERT_TRUE(response.ok());
    auto all = response->read_all();
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(*all == big_);
  }
  {
    // read_all after a read takes the rest.
    auto response = get(url("/big"), {}, kFast);
    ASSERT_TRUE(response.ok());
    std::vector<char> first(8192);
    auto n = response->read(first);
    ASSERT_TRUE(n.ok());
    auto rest = response->read_all();
    ASSERT_TRUE(rest.ok());
    EXPECT_TRUE(std::string(first.data(), *n) + *rest == big_);
  }

  for (std::string_view path : {"/empty", "/status/204", "/status/304"}) {
    SCOPED_TRACE(path);
    auto empty = get(url(path), {}, kFast);
    ASSERT_TRUE(empty.ok());
    auto got = drain(*empty);
    EXPECT_FALSE(got.error.has_value());
    EXPECT_EQ(got.body, "");
  }
}

TEST_F(ClientTest, FailsToSendWhenNoHeadComes) {
  const RefusingPort refusing;
  const std::string cases[] = {url("/stall-head"), refusing.base_url() + "/x"};
  for (const auto& u : cases) {
    SCOPED_TRACE(u);
    auto response = get(u, {}, kFast);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "error sending request for url (" + u + ")");
  }
}

TEST_F(ClientTest, ReadFailsWhenTheBodyStalls) {
  // Given a head and 100 bytes, then silence: the bytes arrive, then the read
  // after them fails once the timeout has passed.
  const std::string u = url("/stall-body");
  auto response = get(u, {}, kFast);
  ASSERT_TRUE(response.ok()) << response.error().message;
  auto got = drain(*response);
  EXPECT_EQ(got.body, big_.substr(0, 100));
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message, "request or response body error for url (" + u + ")");
  // And it stays failed.
  std::array<char, 8> more{};
  EXPECT_FALSE(response->read(more).ok());
}

TEST_F(ClientTest, ReadFailsWhenTheBodyIsCutShort) {
  const std::string u = url("/short");
  const std::string expected = "request or response body error for url (" + u + ")";
  {
    auto response = get(u, {}, kFast);
    ASSERT_TRUE(response.ok()) << response.error().message;
    auto got = drain(*response);
    EXPECT_EQ(got.body, big_.substr(0, 400));
    ASSERT_TRUE(got.error.has_value());
    EXPECT_EQ(got.error->message, expected);
  }
  auto response = get(u, {}, kFast);
  ASSERT_TRUE(response.ok());
  auto all = response->read_all();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message, expected);
}

TEST_F(ClientTest, SlowSteadyBodyOutlastsTheTimeoutPieceByPiece) {
  // The whole body takes kSlowPieces * kSlowPause (800 ms), longer than the
  // timeout of 300 ms, but no single read waits longer than one pause.
  const std::string expected = [] {
    std::string s;
    for (size_t i = 0; i < kSlowPieces; ++i) s += kSlowPiece;
    return s;
  }();
  auto response = get(url("/slow"), {}, kFast);
  ASSERT_TRUE(response.ok()) << response.error().message;
  auto got = drain(*response);
  ASSERT_FALSE(got.error.has_value()) << got.error->message;
  EXPECT_EQ(got.body, expected);
}

TEST_F(ClientTest, ReadAllBoundsTheWholeBody) {
  const std::string u = url("/slow");
  auto response = get(u, {}, kFast);
  ASSERT_TRUE(response.ok()) << response.error().message;
  auto all = response->read_all();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message, "request or response body error for url (" + u + ")");
}

TEST_F(ClientTest, ReadWithADeadlineBoundsTheWholeBody) {
  // Given a steady body that takes 800 ms and a per-read timeout of 30 s: a
  // caller's deadline 300 ms away still ends the transfer, and a later
  // deadline lets the whole body through.
  const std::string u = url("/slow");
  const Options patient{std::chrono::seconds(30)};
  for (auto [budget, whole] : {std::pair{std::chrono::milliseconds(300), false},
                               std::pair{std::chrono::milliseconds(20'000), true}}) {
    SCOPED_TRACE(budget.count());
    auto response = get(u, {}, patient);
    ASSERT_TRUE(response.ok()) << response.error().message;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::string body;
    std::optional<Error> error;
    std::array<char, 4096> buf{};
    for (;;) {
      auto n = response->read(buf, deadline);
      if (!n) {
        error = n.error();
        break;
      }
      if (*n == 0) break;
      body.append(buf.data(), *n);
    }
    if (whole) {
      EXPECT_FALSE(error.has_value()) << error->message;
      EXPECT_EQ(body.size(), kSlowPieces * kSlowPiece.size());
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->message, "request or response body error for url (" + u + ")");
      EXPECT_LT(body.size(), kSlowPieces * kSlowPiece.size());
    }
  }
}

}  // namespace
}  // namespace tervold::http
