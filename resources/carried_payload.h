#pragma once
// The bytes Setup carries, fixed at build time: the agent executable as one gzip stream, the text of
// the agent's SHA-256 digest, and the licence notices installed beside the agent.
#include <string>
#include <string_view>

namespace velkast {

struct carriedBytes {
  std::string_view agentGzip;
  std::string_view agentDigest;  // 64 lower-case hexadecimal digits and a line feed
  std::string_view notices;
};

carriedBytes carriedPayload();

#ifndef _WIN32
// Host build only: what carriedPayload() answers from now on (the windows build embeds the real data).
void setCarriedPayloadForTests(std::string agentGzip, std::string agentDigest, std::string notices);
#endif

}  // namespace velkast
