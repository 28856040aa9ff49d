#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/install/release.h"
#include "support/loopback_server.h"
#include "support/server_helpers.h"
#include "support/test_env.h"

namespace tervold {
namespace {

using namespace std::chrono_literals;
using testing::CapturingServer;
using testing::Gate;
using testing::LoopbackServer;
using testing::RefusingPort;

constexpr const char* kPath = "/v1/liberica/releases";
// The query of this build's platform.
#ifdef _WIN32
constexpr const char* kTarget =
    "/v1/liberica/releases?version-modifier=latest&version-feature=25&bitness=64&os=windows"
    "&arch=x86&package-type=zip&bundle-type=jre-full";
#else
constexpr const char* kTarget =
    "/v1/liberica/releases?version-modifier=latest&version-feature=25&bitness=64&os=linux"
    "&arch=x86&package-type=tar.gz&bundle-type=jre-full";
#endif

const std::string kAnswer = R"([
  {"bundleType":"jre-full","downloadUrl":"https://files.test/jre-25.0.1.tar.gz",
   "featureVersion":25,"packageType":"tar.gz","version":"25.0.1+13","filename":"jre-25.0.1.tar.gz",
   "size":91234567,"latest":true,"links":{"self":"x"}},
  {"downloadUrl":"https://files.test/old.tar.gz","featureVersion":25,"packageType":"tar.gz",
   "version":"25+37","filename":"old.tar.gz","size":1}
]
)";

const JavaRelease kExpected{"https://files.test/jre-25.0.1.tar.gz",
                            25,
                            "tar.gz",
                            "25.0.1+13",
                            "jre-25.0.1.tar.gz",
                            91234567,
                            std::nullopt};

config::Env env_for(const std::string& base_url, std::chrono::milliseconds timeout = 20s) {
  return testing::test_env().release_api(base_url).http_timeout(timeout);
}

// Streams start, then filler over and over until the client goes away.
void serve_endless(httplib::Response& res, std::string start, std::string filler) {
  res.set_chunked_content_provider("application/json",
                                   [start = std::move(start), filler = std::move(filler)](
                                       size_t offset, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write(start.data(), start.size());
                                     return sink.write(filler.data(), filler.size());
                                   });
}

TEST(ReleaseLookup, SendsTheExactQueryAndReadsTheFirstRelease) {
  CapturingServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(kAnswer.size()) + "\r\nConnection: close\r\n\r\n" +
                         kAnswer);
  auto release = fetch_latest_release(env_for(server.base_url()));
  const std::string head = server.request_head();
  EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("GET ") + kTarget + " HTTP/1.1");
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(*release, kExpected);
}

class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get(kPath, [this](const httplib::Request& req, httplib::Response& res) {
      (void)req;
      ++requests_;
      int status = 0;
      std::string body, location;
      {
        std::lock_guard lock(mutex_);
        status = status_;
        body = body_;
        location = location_;
      }
      if (status == 0) {  // stall before the head
        gate_.wait();
        return;
      }
      res.status = status;
      if (!location.empty()) res.set_header("Location", location);
      res.set_content(body, "application/json");
    });
    s.Get("/real/answer", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAnswer, "application/json");
    });
    s.Get("/tiny", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= kAnswer.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(kAnswer.data() + offset, 1);
                                       });
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write(kAnswer.data(), 40);
                                         gate_.wait();
                                         return false;
                                       });
    });
    s.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1s);
      res.set_content(kAnswer, "application/json");
    });
    s.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
      // The whole answer, one byte every 3 ms: no single read ever waits
      // long, but the answer takes more than a second.
      res.set_chunked_content_provider("application/json",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= kAnswer.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         if (offset > 0) std::this_thread::sleep_for(3ms);
                                         return sink.write(kAnswer.data() + offset, 1);
                                       });
    });
    s.Get("/endless-white-space", [](const httplib::Request&, httplib::Response& res) {
      serve_endless(res, kAnswer, std::string(64 * 1024, ' '));
    });
    s.Get("/endless-string", [](const httplib::Request&, httplib::Response& res) {
      serve_endless(res, "[{\"sha1\":\"", std::string(64 * 1024, 'x'));
    });
    s.Get("/endless-releases", [](const httplib::Request&, httplib::Response& res) {
      const std::string release = kAnswer.substr(1, kAnswer.rfind(']') - 1);
      // Many releases to a piece: a piece per release would make the test
      // one of socket calls (slow under Wine) rather than of the caps.
      std::string releases;
      while (releases.size() < 64 * 1024) releases += release + ",";
      serve_endless(res, "[", releases);
    });
    server_.start();
  }
  void TearDown() override {
    gate_.release();
    server_.stop();
  }

  // The release API answers with status, body and, when set, a Location.
  void answer(int status, std::string body, std::string location = "") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }

  LoopbackServer server_;
  Gate gate_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string location_;
  std::atomic<int> requests_{0};
};

TEST_F(ReleaseServerTest, StatusDecidesWhetherTheBodyIsRead) {
  struct Case {
    int status;
    bool ok;
  };
  const Case cases[] = {{200, true},  {201, true},  {203, true},  {400, false}, {404, false},
                        {410, false}, {500, false}, {503, false}, {599, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer(c.status, kAnswer);
    auto release = fetch_latest_release(env_for(server_.base_url()));
    ASSERT_EQ(release.ok(), c.ok) << (release.ok() ? "" : release.error().message);
    if (c.ok) {
      EXPECT_EQ(*release, kExpected);
    } else {
      EXPECT_NE(release.error().message.find(std::to_string(c.status)), std::string::npos)
          << release.error().message;
    }
  }
}

TEST_F(ReleaseServerTest, RedirectsAreFollowedToTheAnswer) {
  const std::vector<std::string> locations = {"/real/answer", server_.base_url() + "/tiny"};
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    for (int code : {301, 302, 303, 307, 308}) {
      answer(code, "", location);
      auto release = fetch_latest_release(env_for(server_.base_url()));
      ASSERT_TRUE(release.ok()) << code << ": " << release.error().message;
      EXPECT_EQ(*release, kExpected);
    }
  }
}

TEST_F(ReleaseServerTest, AnswerInOneByteChunksParses) {
  answer(302, "", "/tiny");
  auto release = fetch_latest_release(env_for(server_.base_url()));
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(*release, kExpected);
}

TEST_F(ReleaseServerTest, MalformedOrEmptyAnswersFail) {
  const std::vector<std::string> bodies = {"", "[]", "{}", "<html>busy</html>",
                                           kAnswer.substr(0, kAnswer.size() / 2)};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    answer(200, body);
    EXPECT_FALSE(fetch_latest_release(env_for(server_.base_url())).ok());
  }
  answer(200, "[]");
  auto empty = fetch_latest_release(env_for(server_.base_url()));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "No releases found");
}

TEST_F(ReleaseServerTest, StalledHeadFailsWithinTheTimeout) {
  answer(0, "");
  auto release = fetch_latest_release(env_for(server_.base_url(), 300ms));
  gate_.release();
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(requests_.load(), 1);
}

TEST_F(ReleaseServerTest, StalledBodyFailsWithinTheTimeout) {
  answer(302, "", "/stall-body");
  auto release = fetch_latest_release(env_for(server_.base_url(), 300ms));
  gate_.release();
  EXPECT_FALSE(release.ok());
}

TEST_F(ReleaseServerTest, SlowExchangesEndAtTheLookupDeadline) {
  // Given a head that comes late, or an answer that trickles in, each within
  // the HTTP timeout: the lookup as a whole still ends at its deadline.
  for (const char* path : {"/slow-head", "/drip"}) {
    SCOPED_TRACE(path);
    answer(302, "", path);
    config::Env env = env_for(server_.base_url());
    env.release_lookup_timeout = 300ms;
    EXPECT_FALSE(fetch_latest_release(env).ok());
    // With time enough, the same answer is read.
    env.release_lookup_timeout = 20s;
    auto release = fetch_latest_release(env);
    ASSERT_TRUE(release.ok()) << release.error().message;
    EXPECT_EQ(*release, kExpected);
  }
}

TEST_F(ReleaseServerTest, EndlessAnswersEndAtTheCaps) {
  // Given bodies that never end, each fast enough for any deadline, the
  // lookup stops at the answer's caps instead of reading, and keeping, on.
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"/endless-white-space", "the release answer is longer than"},
      {"/endless-releases", "the release answer is longer than"},
      {"/endless-string", "the release answer holds a string or number longer than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    answer(302, "", c.path);
    auto release = fetch_latest_release(env_for(server_.base_url()));
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error().message.rfind(c.message, 0), 0u) << release.error().message;
  }
}

TEST(ReleaseLookupTransport, RefusedConnectionFails) {
  RefusingPort port;
  auto release = fetch_latest_release(env_for(port.base_url()));
  ASSERT_FALSE(release.ok());
  EXPECT_NE(release.error().message.find("error sending request"), std::string::npos)
      << release.error().message;
}

}  // namespace
}  // namespace tervold
