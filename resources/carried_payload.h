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
// Host build only: what carriedPayload() answers while this object lives (the windows build embeds the
// real data). The payload before it comes back when it ends, so no test leaves its payload to the next.
class [[nodiscard]] ScopedCarriedPayload {
 public:
  ScopedCarriedPayload(std::string agentGzip, std::string agentDigest, std::string notices);
  ScopedCarriedPayload(ScopedCarriedPayload&& other) noexcept;
  ScopedCarriedPayload& operator=(ScopedCarriedPayload&&) = delete;
  ~ScopedCarriedPayload();

 private:
  std::string agentGzip_, agentDigest_, notices_;  // what to put back
  bool restores_ = true;                           // false once moved from
};
#endif

}  // namespace velkast
