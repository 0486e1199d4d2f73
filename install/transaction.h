#pragma once
// The service installation transaction: checks, then one journalled change of the machine that either
// ends installed, started and answering, or is undone.
#include "core/progress.h"
#include "core/session.h"
#include "support/error.h"

namespace velkast {

inline constexpr const char* kNoticesFileName = "THIRD-PARTY-NOTICES.txt";

Status install(setupSession& session, const ProgressCallback& progress);
Status installService(setupSession& session, const ProgressCallback& progress);

}  // namespace velkast
