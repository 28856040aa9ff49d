// The HTTP client takes the proxy from the user's Windows settings (Internet
// Options: a proxy server and the hosts that bypass it), here set in the
// current user's registry of the Wine prefix for the test and put back
// afterwards. Windows keeps them twice: as the values ProxyEnable,
// ProxyServer and ProxyOverride, and in the record DefaultConnectionSettings
// that WinHTTP reads; Internet Options writes both, and so does the test.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "platform/system_proxy.h"
#include "support/loopback_server.h"
#include "windows/windows_support.h"

namespace tervold {
namespace {

// A forward proxy on loopback that answers every request itself and keeps
// its request line: a client that goes through a proxy sends the absolute
// form ("GET http://host:port/path HTTP/1.1").
class RecordingProxy {
 public:
  RecordingProxy() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    ::closesocket(listener_);  // ends accept()
    thread_.join();
    ::WSACleanup();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    for (;;) {
      SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nvia the proxy";
      ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
      ::shutdown(client, SD_SEND);
      ::closesocket(client);
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The connection settings record: version, a change counter, flags
// (1 direct, 2 proxy, 4 script, 8 detect automatically), then the proxy
// list, the bypass list and the script's address, each as a length and ASCII.
std::string connection_settings(std::uint32_t flags, const std::string& proxy,
                                const std::string& bypass, const std::string& script) {
  static std::uint32_t counter = 100;
  std::string record;
  put32(record, 0x46);
  put32(record, ++counter);
  put32(record, flags);
  for (const std::string* text : {&proxy, &bypass, &script}) {
    put32(record, static_cast<std::uint32_t>(text->size()));
    record += *text;
  }
  record += std::string(32, '\0');
  return record;
}

std::string body_of(const std::string& url) {
  http::Options options;
  options.timeout = std::chrono::milliseconds(10'000);
  auto response = http::get(url, {}, options);
  if (!response) return "failed: " + response.error().message;
  auto body = response->read_all();
  return body ? *body : "failed: " + body.error().message;
}

class SystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_.server().Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(pac_delay_);
      res.set_content(
          "function FindProxyForURL(url, host) {\n"
          "  if (host == \"localhost\") return \"DIRECT\";\n"
          "  return \"" +
              (pac_answer_.empty() ? "PROXY 127.0.0.1:" + std::to_string(proxy_.port())
                                   : pac_answer_) +
              "\";\n"
              "}\n",
          "application/x-ns-proxy-autoconfig");
    });
    origin_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    origin_.start();
    script_value_.remove();
    // Before: no proxy, so the origin answers itself. Asked by the name
    // localhost: the answer for a host is kept for the process, and the
    // tests' settings are about 127.0.0.1.
    enable_.set_number(0);
    record_.set_binary(connection_settings(1, "", "", ""));
    EXPECT_EQ(body_of("http://localhost:" + std::to_string(origin_.port()) + "/before"), "direct");
  }

  // A request to 127.0.0.1 goes through the proxy, which sees the absolute
  // form; one to localhost goes straight to the origin.
  void expect_proxied_and_bypassed() {
    const std::string port = std::to_string(origin_.port());
    EXPECT_EQ(body_of("http://127.0.0.1:" + port + "/through"), "via the proxy");
    EXPECT_EQ(body_of("http://localhost:" + port + "/bypassed"), "direct");
    EXPECT_EQ(proxy_.request_lines(),
              std::vector<std::string>{"GET http://127.0.0.1:" + port + "/through HTTP/1.1"});
  }

  static std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
  }

  const std::wstring settings_ = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  testing::UserSetting enable_{settings_, L"ProxyEnable"};
  testing::UserSetting server_{settings_, L"ProxyServer"};
  testing::UserSetting bypass_{settings_, L"ProxyOverride"};
  testing::UserSetting script_value_{settings_, L"AutoConfigURL"};
  testing::UserSetting record_{settings_ + L"\\Connections", L"DefaultConnectionSettings"};
  RecordingProxy proxy_;
  // What the script answers for every host but localhost (empty: the
  // recording proxy), and how long the server takes to send it; both set
  // before the first request.
  std::string pac_answer_;
  std::chrono::milliseconds pac_delay_{0};
  testing::LoopbackServer origin_;  // last: stops before what its handler reads
};

TEST_F(SystemProxyTest, FixedProxyExceptForBypassedHosts) {
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy_.port());
  const std::string bypass_list = "*.internal.example;localhost";
  enable_.set_number(1);
  server_.set_text(wide(proxy_address));
  bypass_.set_text(wide(bypass_list));
  record_.set_binary(connection_settings(1 | 2, proxy_address, bypass_list, ""));
  expect_proxied_and_bypassed();
}

// "Use setup script": the script decides per host.
TEST_F(SystemProxyTest, AutomaticConfigurationScript) {
  const std::string script = origin_.base_url() + "/proxy.pac";
  script_value_.set_text(wide(script));
  record_.set_binary(connection_settings(1 | 4, "", "", script));
  expect_proxied_and_bypassed();
}

// A script that takes longer to arrive than the lookup may take is not
// waited for: the request goes direct, although the script, once there,
// would name a proxy.
TEST_F(SystemProxyTest, AScriptThatComesTooLateIsNotWaitedFor) {
  const std::string script = origin_.base_url() + "/proxy.pac";
  pac_delay_ = platform::kProxyLookupLimit + std::chrono::seconds(3);
  script_value_.set_text(wide(script));
  record_.set_binary(connection_settings(1 | 4, "", "", script));
  const std::string port = std::to_string(origin_.port());
  EXPECT_EQ(body_of("http://127.0.0.1:" + port + "/through"), "direct");
  EXPECT_EQ(proxy_.request_lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tervold
