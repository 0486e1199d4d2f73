#pragma once
// The local control interface: plain HTTP/1.1 on 127.0.0.1 and a port the system picks, one request
// per connection, every request authenticated with the bearer token of local-session.json.
#include <winsock2.h>

#include <atomic>
#include <string>

namespace agent {

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Listens on 127.0.0.1 with a free port; throws AgentFailure.
  void open();
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }

  // Answers requests until stop() or an accepted POST /api/shutdown.
  void run();
  // Safe from another thread (the service control handler).
  void stop();

 private:
  void answer(SOCKET client);

  std::atomic<SOCKET> listener_{INVALID_SOCKET};
  unsigned short port_ = 0;
  std::string token_;
  std::atomic<bool> stopping_{false};
  bool winsock_ = false;
};

}  // namespace agent
