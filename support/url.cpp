#include "support/url.h"

#include <array>

#include "support/text.h"

namespace velkast {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal with four parts of 0..255. Leading zeros are refused: some readers take them as octal.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t part = 0, i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && isDigit(text[i]) && i - start < 3) value = value * 10 + unsigned(text[i++] - '0');
    std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    bytes[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return bytes;
}

// RFC 4291 text form: groups of 1..4 hex digits, at most one "::", optionally ending in dotted IPv4.
// No zone index.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  int gap = -1;  // byte index where "::" stands
  std::size_t n = 0, i = 0;
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
    if (i == text.size()) return bytes;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (i < text.size()) {
    if (n == 16) return std::nullopt;
    std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && hexValue(text[i]) >= 0 && i - start < 4) value = value * 16 + unsigned(hexValue(text[i++]));
    if (i == start) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
      // An embedded IPv4 address ends the text and fills the last four bytes.
      if (n > 12) return std::nullopt;
      auto v4 = parseIPv4(text.substr(start));
      if (!v4) return std::nullopt;
      for (std::uint8_t b : *v4) bytes[n++] = b;
      i = text.size();
      break;
    }
    bytes[n++] = static_cast<std::uint8_t>(value >> 8);
    bytes[n++] = static_cast<std::uint8_t>(value & 0xff);
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = static_cast<int>(n);
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap < 0) {
    if (n != 16) return std::nullopt;
    return bytes;
  }
  if (n == 16) return std::nullopt;  // "::" must stand for at least one group
  std::size_t tail = n - static_cast<std::size_t>(gap);
  std::array<std::uint8_t, 16> expanded{};
  for (std::size_t k = 0; k < static_cast<std::size_t>(gap); ++k) expanded[k] = bytes[k];
  for (std::size_t k = 0; k < tail; ++k) expanded[16 - tail + k] = bytes[static_cast<std::size_t>(gap) + k];
  return expanded;
}

bool isIPv6Loopback(const std::array<std::uint8_t, 16>& bytes) {
  for (std::size_t k = 0; k < 15; ++k)
    if (bytes[k] != 0) return false;
  return bytes[15] == 1;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<LoopbackEndpoint> parseLoopbackUrl(std::string_view url, UrlHostRule rule) {
  constexpr std::string_view kSeparator = "://";
  std::size_t schemeEnd = url.find(kSeparator);
  if (schemeEnd == std::string_view::npos || !equalFold(url.substr(0, schemeEnd), "http")) return std::nullopt;
  std::string_view authority = url.substr(schemeEnd + kSeparator.size());
  // Nothing may follow the port, and no user information may precede the host.
  if (authority.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;

  std::string_view hostText, portText;
  bool bracketed = authority.starts_with("[");
  if (bracketed) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close + 1 >= authority.size() || authority[close + 1] != ':') return std::nullopt;
    hostText = authority.substr(1, close - 1);
    portText = authority.substr(close + 2);
  } else {
    std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    hostText = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  }
  auto port = parsePort(portText);
  if (!port) return std::nullopt;

  LoopbackEndpoint endpoint;
  endpoint.port = *port;
  if (rule == UrlHostRule::LocalIPv4Only) {
    if (bracketed || hostText != "127.0.0.1") return std::nullopt;
    endpoint.host = "127.0.0.1";
    return endpoint;
  }
  if (bracketed) {
    auto v6 = parseIPv6(hostText);
    if (!v6 || !isIPv6Loopback(*v6)) return std::nullopt;
    endpoint.host = "::1";
    return endpoint;
  }
  auto v4 = parseIPv4(hostText);
  if (!v4 || (*v4)[0] != 127) return std::nullopt;
  endpoint.host = std::string(hostText);
  return endpoint;
}

bool isAcceptableBearerToken(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace velkast
