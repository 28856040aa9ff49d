// The client against a loopback HTTPS server whose certificate openssl makes
// here. Linux only: the Windows build's loopback server has no TLS
// (cpp-httplib's comes with OpenSSL), and Wine's Schannel accepts any
// certificate, so the refusal could not be shown there.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/client.h"
#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold::http {
namespace {

using namespace std::chrono_literals;

constexpr Options kFast{300ms, 10};

TEST(ClientTls, RefusesACertificateTheSystemDoesNotTrust) {
  // Given a loopback HTTPS server with a self-signed certificate for its own
  // address: verification fails, and the handler never sees a request.
  testing::TempDir dir;
  ASSERT_TRUE(testing::run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                               (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()}));
  httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> requests{0};
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("secret", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const std::string u = "https://127.0.0.1:" + std::to_string(port) + "/";
  auto response = get(u, {}, kFast);
  server.stop();
  thread.join();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message, "error sending request for url (" + u + ")");
  EXPECT_EQ(requests.load(), 0);
}

}  // namespace
}  // namespace tervold::http
