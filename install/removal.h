#pragma once
// Service removal: unregisters the service and keeps program files, agent data and backups.
#include "core/progress.h"
#include "core/session.h"
#include "support/error.h"

namespace velkast {

Status uninstall(setupSession& session, const ProgressCallback& progress);

}  // namespace velkast
