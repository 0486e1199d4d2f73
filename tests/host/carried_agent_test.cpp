#include <gtest/gtest.h>

#include "install/carried_agent.h"
#include "resources/carried_payload.h"
#include "resources/test_payload.h"
#include "support/sha256.h"
#include "support/text.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

constexpr const char* kInvalid = "the bundled Windows agent is invalid";
constexpr const char* kIntegrity = "the bundled Windows agent failed its integrity check";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(UnpackAgent, PayloadChecks) {
  const std::string agent = fakeAgentForTests(5000);
  const std::string gz = gzipForTests(agent);
  const std::string digest = sha256Hex(agent);
  std::string notMz = agent;
  notMz[1] = 'X';
  std::string badCrc = gz;
  badCrc[gz.size() - 8] ^= 1;
  const std::string small = fakeAgentForTests(4095);
  const std::string smallest = fakeAgentForTests(4096);
  struct Case {
    const char* what;
    std::string gzip;
    std::string digestText;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"as built", gz, digest + "\n", nullptr},
      {"digest without line feed", gz, digest, nullptr},
      {"two members", gzipForTests(agent.substr(0, 3000)) + gzipForTests(agent.substr(3000)), digest, nullptr},
      {"digest padded with spaces and line breaks", gz, " \t\r\n" + digest + " \r\n\n", nullptr},
      {"digest in upper case", gz, upper(digest) + "\n", kIntegrity},
      {"digest of something else", gz, sha256Hex("other") + "\n", kIntegrity},
      {"digest with a blank inside", gz, digest.substr(0, 32) + " " + digest.substr(32), kIntegrity},
      {"empty digest", gz, "", kIntegrity},
      {"exactly 4096 bytes", gzipForTests(smallest), sha256Hex(smallest), nullptr},
      {"4095 bytes", gzipForTests(small), sha256Hex(small), kInvalid},
      {"no MZ", gzipForTests(notMz), sha256Hex(notMz), kInvalid},
      {"empty agent", gzipForTests(""), sha256Hex(""), kInvalid},
      {"nothing carried", "", digest, "open the bundled Windows agent: truncated gzip header"},
      {"not gzip", agent, digest, "open the bundled Windows agent: invalid gzip header"},
      {"corrupt data", gz.substr(0, 10) + "\x07" + gz.substr(11), digest,
       "unpack the bundled Windows agent: corrupt gzip data: invalid block type"},
      {"bad CRC", badCrc, digest, "unpack the bundled Windows agent: gzip checksum mismatch"},
      {"truncated", gz.substr(0, gz.size() - 3), digest, "unpack the bundled Windows agent: truncated gzip data"},
  };
  for (const Case& c : cases) {
    ScopedCarriedPayload carried(c.gzip, c.digestText, "");
    auto unpacked = unpackAgent();
    if (c.error == nullptr) {
      ASSERT_TRUE(unpacked) << c.what << ": " << unpacked.error().message();
      EXPECT_EQ(sha256Hex(*unpacked), trimSpace(c.digestText)) << c.what;
    } else {
      EXPECT_EQ(errorText(unpacked), c.error) << c.what;
    }
  }
}

// Over the read limit the stream is cut, not refused while unpacking: the cut bytes fail the digest.
TEST(UnpackAgent, StreamOverTheReadLimitFailsTheIntegrityCheck) {
  std::string agent(kCarriedAgentReadLimit + 1, 'A');  // uniform, so that compressing it is quick
  agent.replace(0, 2, "MZ");
  std::string gz = gzipForTests(agent, 1);
  {
    ScopedCarriedPayload carried(gz, sha256Hex(agent) + "\n", "");
    EXPECT_EQ(errorText(unpackAgent()), kIntegrity);
  }

  agent.pop_back();  // exactly at the limit: accepted
  gz = gzipForTests(agent, 1);
  ScopedCarriedPayload carried(gz, sha256Hex(agent) + "\n", "");
  auto unpacked = unpackAgent();
  ASSERT_TRUE(unpacked) << unpacked.error().message();
  EXPECT_EQ(unpacked->size(), kCarriedAgentReadLimit);
}

}  // namespace
}  // namespace velkast
