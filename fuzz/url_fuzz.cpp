// The loopback URL and bearer-token checks against references written apart from them: the URL shape by
// plain string work, the address by the C library's inet_pton and inet_ntop.
#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "support/url.h"

using namespace velkast;

namespace {

bool lowerEquals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::optional<std::uint16_t> referencePort(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    // Leading zeros may make a longer text; strip them first.
    std::size_t z = text.find_first_not_of('0');
    if (text.empty() || z == std::string_view::npos || text.size() - z > 5) return std::nullopt;
    text = text.substr(z);
  }
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<LoopbackEndpoint> reference(std::string_view url, UrlHostRule rule) {
  if (url.size() < 7 || !lowerEquals(url.substr(0, 7), "http://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  std::string host;
  std::string_view port;
  bool bracketed = false;
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(rest.substr(1, close - 1));
    port = rest.substr(close + 2);
    bracketed = true;
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(rest.substr(0, colon));
    port = rest.substr(colon + 1);
  }
  if (host.find('\0') != std::string::npos) return std::nullopt;
  auto number = referencePort(port);
  if (!number) return std::nullopt;
  if (rule == UrlHostRule::LocalIPv4Only) {
    if (bracketed || host != "127.0.0.1") return std::nullopt;
    return LoopbackEndpoint{host, *number};
  }
  if (bracketed) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return std::nullopt;
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return std::nullopt;
    return LoopbackEndpoint{"::1", *number};
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
  if (b[0] != 127) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &v4, text, sizeof text);
  // Only the canonical text is a literal both readers agree on (inet_pton refuses leading zeros).
  if (host != text) return std::nullopt;
  return LoopbackEndpoint{host, *number};
}

std::string show(const std::optional<LoopbackEndpoint>& e) {
  return e ? e->host + " port " + std::to_string(e->port) : std::string("refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  for (UrlHostRule rule : {UrlHostRule::LoopbackLiteral, UrlHostRule::LocalIPv4Only}) {
    auto got = parseLoopbackUrl(input, rule);
    auto want = reference(input, rule);
    bool same = got.has_value() == want.has_value() && (!got || (got->host == want->host && got->port == want->port));
    fuzz::require(same, "url " + std::string(input) + ": got " + show(got) + ", reference " + show(want));
  }
  bool tokenWant = input.size() == 64;
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) tokenWant = false;
  }
  fuzz::require(isAcceptableBearerToken(input) == tokenWant, "bearer token check disagrees");
  return 0;
}
