// The host build carries nothing of its own: tests and benchmarks put in the payload they need.
#include "resources/carried_payload.h"

namespace velkast {

namespace {
struct Stored {
  std::string agentGzip;
  std::string agentDigest;
  std::string notices;
};
Stored& stored() {
  static Stored payload;
  return payload;
}
}  // namespace

carriedBytes carriedPayload() {
  const Stored& s = stored();
  return carriedBytes{s.agentGzip, s.agentDigest, s.notices};
}

void setCarriedPayloadForTests(std::string agentGzip, std::string agentDigest, std::string notices) {
  stored() = Stored{std::move(agentGzip), std::move(agentDigest), std::move(notices)};
}

}  // namespace velkast
