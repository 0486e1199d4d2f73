// The host build carries nothing of its own: tests and benchmarks put in the payload they need.
#include "resources/carried_payload.h"

#include <utility>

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

ScopedCarriedPayload::ScopedCarriedPayload(std::string agentGzip, std::string agentDigest, std::string notices) {
  Stored& s = stored();
  agentGzip_ = std::exchange(s.agentGzip, std::move(agentGzip));
  agentDigest_ = std::exchange(s.agentDigest, std::move(agentDigest));
  notices_ = std::exchange(s.notices, std::move(notices));
}

ScopedCarriedPayload::ScopedCarriedPayload(ScopedCarriedPayload&& other) noexcept
    : agentGzip_(std::move(other.agentGzip_)),
      agentDigest_(std::move(other.agentDigest_)),
      notices_(std::move(other.notices_)),
      restores_(std::exchange(other.restores_, false)) {}

ScopedCarriedPayload::~ScopedCarriedPayload() {
  if (restores_) stored() = Stored{std::move(agentGzip_), std::move(agentDigest_), std::move(notices_)};
}

}  // namespace velkast
