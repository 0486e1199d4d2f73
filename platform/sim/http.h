#pragma once
// Loopback HTTP of the simulated machine: scripted endpoints answer on host:port, on the virtual clock.
// Nothing listens anywhere else, so every other address is refused as Windows would refuse it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace velkast::sim {

class SimMachine;

// One request as the endpoint (or the refusing machine) saw it.
struct SimHttpExchange {
  std::string method;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::string userAgent;
  std::vector<std::pair<std::string, std::string>> headers;
  bool answered = false;  // false: refused, or it failed before reaching an endpoint
  // How it ended for Setup: the status and the body bytes it read, or the failed call and its code.
  std::uint32_t status = 0;
  std::size_t bodyBytes = 0;
  std::string failedCall;
  WinCode failureCode = 0;

  // The value of the first header with this name (compared without regard to letter case).
  std::optional<std::string> header(std::string_view name) const;
};

// What an endpoint answers.
struct SimHttpReply {
  std::uint32_t status = 200;
  std::string body;
  // Time before the answer's head arrives; past the receive limit the client times out.
  std::chrono::milliseconds delay{0};
  // A trickling body: `trickleBytes` bytes arrive every `trickleInterval` (0 bytes: all at once).
  std::size_t trickleBytes = 0;
  std::chrono::milliseconds trickleInterval{0};

  static SimHttpReply ok(std::string body = "") { return SimHttpReply{200, std::move(body)}; }
  static SimHttpReply withStatus(std::uint32_t status) { return SimHttpReply{status, ""}; }
  // A redirect answer; the location is only for the record, since Setup never follows one.
  static SimHttpReply redirect(std::string location, std::uint32_t status = 302) {
    return SimHttpReply{status, "<a href=\"" + location + "\">moved</a>"};
  }
};

using SimHttpHandler = std::function<SimHttpReply(const SimHttpExchange&)>;

class SimHttp : public platform::Http {
 public:
  explicit SimHttp(SimMachine& machine) : machine_(machine) {}

  std::expected<platform::HttpResponse, platform::HttpFailure> send(const platform::HttpRequest& request) override;

  // An endpoint starts listening on host:port (host as an IP text, IPv6 without brackets), replacing any
  // earlier handler there; serve(port, ...) listens on 127.0.0.1.
  void serve(const std::string& host, std::uint16_t port, SimHttpHandler handler);
  void serve(std::uint16_t port, SimHttpHandler handler) { serve("127.0.0.1", port, std::move(handler)); }
  // Stops listening: later connections are refused.
  void stop(const std::string& host, std::uint16_t port);
  void stop(std::uint16_t port) { stop("127.0.0.1", port); }

  // How long Windows takes to report a refused connection to a port where nothing listens: it retries the
  // connection before giving up, about half a second to a second even on loopback. Past the connect limit
  // the client reports a time-out instead.
  std::chrono::milliseconds refusedConnectTime{1000};

  // Every request sent so far, refused ones included.
  std::vector<SimHttpExchange> exchanges;

 private:
  std::expected<platform::HttpResponse, platform::HttpFailure> exchange(const platform::HttpRequest& request,
                                                                        std::size_t index);
  SimMachine& machine_;
  std::map<std::pair<std::string, std::uint16_t>, SimHttpHandler> endpoints_;
};

}  // namespace velkast::sim
