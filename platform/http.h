#pragma once
// Plain HTTP to loopback: no proxy, no redirects followed, time-outs on every phase.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace velkast::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string userAgent;
  std::string host;  // an IP literal; IPv6 without brackets
  std::uint16_t port = 0;
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds resolveTimeout{500}, connectTimeout{500}, sendTimeout{500}, receiveTimeout{500};
  // A limit on the whole exchange, body included (an agent that trickles bytes is cut off).
  std::optional<std::chrono::milliseconds> totalTimeout;
  bool readBody = false;
  std::size_t bodyLimit = 0;  // read at most this many bytes of the body
};

struct HttpResponse {
  std::uint32_t status = 0;
  std::string body;
};

// Which call failed and with which code.
struct HttpFailure {
  std::string call;
  WinCode code = 0;
};

class Http {
 public:
  virtual ~Http() = default;
  virtual std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) = 0;
};

}  // namespace velkast::platform
