#pragma once
// The agent publishes its local control address as a URL; every reader goes through this one strict
// check, which accepts only "http://HOST:PORT" and nothing after the port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkast {

// Which hosts a reader trusts.
enum class UrlHostRule {
  // Any loopback IP literal: 127.0.0.0/8, or ::1 in brackets. Never a host name such as localhost.
  LoopbackLiteral,
  // Exactly the text 127.0.0.1.
  LocalIPv4Only,
};

struct LoopbackEndpoint {
  std::string host;  // canonical IP text; IPv6 without brackets ("::1")
  std::uint16_t port = 0;
};

// The endpoint of a URL of the form http://HOST:PORT (scheme in any letter case, port 1..65535 in
// decimal digits), with no user information, path (not even "/"), query or fragment, whose host
// passes the rule. Anything else gives nothing.
std::optional<LoopbackEndpoint> parseLoopbackUrl(std::string_view url, UrlHostRule rule);

// A bearer token from the agent's session file: exactly 64 bytes, none of them a control character,
// so that it can neither be cut short by a NUL nor add header lines of its own.
bool isAcceptableBearerToken(std::string_view token);

}  // namespace velkast
