#pragma once

// Pieces for loopback tests that make a server misbehave on cue.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tervold::testing {

// Holds server handlers back until the test lets them go. Release it before
// the server stops, or stopping waits for the held handlers.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A loopback port that is bound but not listening, so a connection to it is
// refused for as long as this object lives and no other test can take it.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Accepts one connection on a loopback port, captures the request head byte
// for byte, and answers with a fixed response: for checking what really goes
// on the wire, which a parsing server would normalise.
class CapturingServer {
 public:
  explicit CapturingServer(std::string answer) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      std::string head;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          head.append(buffer, static_cast<size_t>(n));
        }
        (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
      head_.set_value(std::move(head));
    });
  }
  ~CapturingServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);  // ends a pending accept
    thread_.join();
    ::close(listen_fd_);
  }
  CapturingServer(const CapturingServer&) = delete;
  CapturingServer& operator=(const CapturingServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head as received; waits for the one connection.
  std::string request_head() { return head_future_.get(); }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::promise<std::string> head_;
  std::future<std::string> head_future_ = head_.get_future();
  std::thread thread_;
};

}  // namespace tervold::testing
