#pragma once
// Service removal: unregisters the service and keeps program files, agent data and backups.
#include "core/progress.h"
#include "core/session.h"
#include "support/error.h"

namespace velkast {

Status uninstall(setupSession& session, const ProgressCallback& progress);
// Not a transaction: a failure part-way leaves done what was done.
Status uninstallService(setupSession& session, const ProgressCallback& progress);

}  // namespace velkast
