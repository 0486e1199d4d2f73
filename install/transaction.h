#pragma once
// The service installation transaction.
#include "core/progress.h"
#include "core/session.h"
#include "support/error.h"

namespace velkast {

Status install(setupSession& session, const ProgressCallback& progress);

}  // namespace velkast
