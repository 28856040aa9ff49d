#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace tervold::testing {

// A real HTTP server on 127.0.0.1 at a free port, serving on its own thread
// from construction to destruction. Register handlers on server() before the
// first request arrives (they may also be registered before start()).
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // Starts listening on a free port (or on the given one, for a program
  // built with a fixed loopback URL); handlers registered before are in place.
  void start(int port = 0);
  void stop();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tervold::testing
