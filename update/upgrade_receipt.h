#pragma once
// The receipt an approved update leaves for the installed service: host-upgrade-{job}\setup-result.json,
// written only by the Setup that runs from that folder, replacing an earlier receipt in one move.
#include <string>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

inline constexpr const char* kUpgradeReceiptName = "setup-result.json";

// {"job_id":...,"version":"23.0.0","sha256":...,"committed":...}, compact, in this member order.
std::string encodeUpgradeReceipt(const std::string& job, const std::string& setupDigest, bool committed);

Status finishApprovedUpgrade(const setupSession& session, const std::string& job, bool committed);

}  // namespace velkast
