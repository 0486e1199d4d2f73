#pragma once
// Whether an approved update's record, approval, the agent's state, Setup's own file and the carried agent
// all agree with each other and with this build, and whether the approval and the clock allow it now.
// Reads nothing itself and has no side effects; every refusal gives the one message.
#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "support/error.h"
#include "update/upgrade_request.h"

namespace velkast {

inline constexpr const char* kUpgradeRequestRefused =
    "The protected self-update approval, active job or payload did not match. No service replacement was started.";

inline constexpr const char* kUpgradeWorkAction = "install_approved_package";
inline constexpr const char* kUpgradeReleaseName = "Velkast QEL";
inline constexpr const char* kUpgradeReleaseKind = "host";
inline constexpr const char* kUpgradeReleaseRestart = "agent-only";
inline constexpr std::int64_t kUpgradeManifestProtocol = 1;
inline constexpr const char* kModeOvernight = "overnight";
inline constexpr const char* kModeSupervised = "supervised";

struct upgradeRequestInputs {
  std::string_view job;
  std::string_view record;    // host-upgrade-attempt.json
  std::string_view approval;  // the approval receipt
  std::int64_t setupSize = 0;
  std::string_view state;  // agent-state.json
  std::string_view setupDigest;
  std::string_view agentDigest;
  platform::WallTime now;
};

Result<approvedUpgradeRecord> validateUpgradeRequest(const upgradeRequestInputs& in);

// The rules' own order, for callers that spell out every argument.
inline Result<approvedUpgradeRecord> validateUpgradeRequest(std::string_view job, std::string_view record,
                                                            std::string_view approval, std::int64_t setupSize,
                                                            std::string_view state, std::string_view setupDigest,
                                                            std::string_view agentDigest, platform::WallTime now) {
  return validateUpgradeRequest(upgradeRequestInputs{job, record, approval, setupSize, state, setupDigest,
                                                     agentDigest, now});
}

}  // namespace velkast
