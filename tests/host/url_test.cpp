#include <gtest/gtest.h>

#include "support/url.h"

namespace velkast {
namespace {

struct UrlCase {
  const char* url;
  const char* host;  // nullptr: refused
  std::uint16_t port;
};

void expectParses(const UrlCase& c, UrlHostRule rule) {
  auto endpoint = parseLoopbackUrl(c.url, rule);
  if (c.host == nullptr) {
    EXPECT_FALSE(endpoint) << c.url << " gave " << endpoint->host << ":" << endpoint->port;
    return;
  }
  ASSERT_TRUE(endpoint) << c.url;
  EXPECT_EQ(endpoint->host, c.host) << c.url;
  EXPECT_EQ(endpoint->port, c.port) << c.url;
}

// Shapes that no reader accepts, whatever its host rule.
const UrlCase kMalformed[] = {
    {"http://127.0.0.1:8080/", nullptr, 0},
    {"http://127.0.0.1:8080/api/ping", nullptr, 0},
    {"http://127.0.0.1:8080?a=1", nullptr, 0},
    {"http://127.0.0.1:8080#top", nullptr, 0},
    {"http://user@127.0.0.1:8080", nullptr, 0},
    {"http://user:secret@127.0.0.1:8080", nullptr, 0},
    {"http://127.0.0.1", nullptr, 0},
    {"http://127.0.0.1:", nullptr, 0},
    {"http://127.0.0.1:0", nullptr, 0},
    {"http://127.0.0.1:65536", nullptr, 0},
    {"http://127.0.0.1:4294967297", nullptr, 0},
    {"http://127.0.0.1:+80", nullptr, 0},
    {"http://127.0.0.1:80 ", nullptr, 0},
    {" http://127.0.0.1:80", nullptr, 0},
    {"http://127.0.0.1:8o", nullptr, 0},
    {"https://127.0.0.1:8080", nullptr, 0},
    {"ftp://127.0.0.1:21", nullptr, 0},
    {"http:127.0.0.1:80", nullptr, 0},
    {"http:/127.0.0.1:80", nullptr, 0},
    {"//127.0.0.1:80", nullptr, 0},
    {"127.0.0.1:80", nullptr, 0},
    {"", nullptr, 0},
    {"http://", nullptr, 0},
    {"http://:80", nullptr, 0},
    {"http://localhost:8080", nullptr, 0},
    {"http://127.0.0.1.:80", nullptr, 0},
    {"http://127.0.0.01:80", nullptr, 0},  // leading zeros read as octal elsewhere
    {"http://127.1:80", nullptr, 0},
    {"http://0x7f.0.0.1:80", nullptr, 0},
    {"http://127.0.0.256:80", nullptr, 0},
    {"http://127.0.0.1:80:81", nullptr, 0},
    {"http://127.0.0.1%2e:80", nullptr, 0},
    {"http://::1:80", nullptr, 0},
    {"http://[::1]", nullptr, 0},
    {"http://[::1]80", nullptr, 0},
    {"http://[::1%25lo]:80", nullptr, 0},
    {"http://[::1:80", nullptr, 0},
};

TEST(LoopbackUrl, AnyLoopbackLiteralForTheLivenessProbe) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1", 8080},
      {"HTTP://127.0.0.1:1", "127.0.0.1", 1},
      {"hTtP://127.0.0.2:65535", "127.0.0.2", 65535},
      {"http://127.255.255.254:443", "127.255.255.254", 443},
      {"http://127.0.0.1:00080", "127.0.0.1", 80},
      {"http://[::1]:9000", "::1", 9000},
      {"http://[0:0:0:0:0:0:0:1]:9000", "::1", 9000},
      {"http://[0000::0001]:9000", "::1", 9000},
      {"http://10.0.0.5:8080", nullptr, 0},
      {"http://128.0.0.1:8080", nullptr, 0},
      {"http://0.0.0.0:8080", nullptr, 0},
      {"http://[::2]:8080", nullptr, 0},
      {"http://[::]:8080", nullptr, 0},
      {"http://[::ffff:127.0.0.1]:8080", nullptr, 0},
      {"http://[1::1]:8080", nullptr, 0},
      {"http://[0:0:0:0:0:0:0:0:1]:8080", nullptr, 0},
      {"http://[::1::]:8080", nullptr, 0},
      {"http://[00001::1]:8080", nullptr, 0},
  };
  for (const UrlCase& c : cases) expectParses(c, UrlHostRule::LoopbackLiteral);
  for (const UrlCase& c : kMalformed) expectParses(c, UrlHostRule::LoopbackLiteral);
}

TEST(LoopbackUrl, Exactly127001ForTheStatusQuery) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1", 8080},
      {"Http://127.0.0.1:65535", "127.0.0.1", 65535},
      {"http://127.0.0.2:8080", nullptr, 0},
      {"http://[::1]:8080", nullptr, 0},
      {"http://[::ffff:127.0.0.1]:8080", nullptr, 0},
      {"http://10.1.2.3:8080", nullptr, 0},
  };
  for (const UrlCase& c : cases) expectParses(c, UrlHostRule::LocalIPv4Only);
  for (const UrlCase& c : kMalformed) expectParses(c, UrlHostRule::LocalIPv4Only);
}

TEST(BearerToken, SixtyFourBytesWithoutControlCharacters) {
  const std::string good(64, 'a');
  struct Case { std::string token; bool accepted; };
  const Case cases[] = {
      {good, true},
      {std::string(32, 'A') + std::string(32, '7'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {std::string(63, 'a') + '\0', false},
      {std::string(31, 'a') + '\0' + std::string(32, 'a'), false},
      {std::string(62, 'a') + "\r\n", false},  // would add a header line of its own
      {std::string(63, 'a') + '\x7f', false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAcceptableBearerToken(c.token), c.accepted) << c.token.size();
}

}  // namespace
}  // namespace velkast
