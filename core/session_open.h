#pragma once
// Opening the run's session: elevation, machine folders secured, log rotated and opened.
#include "core/session.h"
#include "support/error.h"

namespace velkast {

inline constexpr std::uint64_t kLogRotationSize = 2097152;  // a log of exactly this size stays

Result<std::unique_ptr<setupSession>> openServiceSession();
// Setup installs machine-wide only.
Result<std::unique_ptr<setupSession>> openSession();
// Closes the session's log file (the entry routine's last clean-up step).
void closeSessionLog(setupSession& session);

}  // namespace velkast
