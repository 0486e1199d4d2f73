#include "core/session.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "state/agent_state_files.h"
#include "support/time_format.h"
#include "support/win_path.h"
#include "update/eastern_window.h"
#include "update/upgrade_checks.h"
#include "update/upgrade_request.h"
#include "update/upgrade_validation.h"

namespace velkast {

// The last point at which an update can be called off with the old service still running.
Status recheckApprovedUpgradeTime(const setupSession& session) {
  if (session.upgradeJob.empty()) return ok();
  auto bytes = readProtectedUpgradeFile(joinPath(session.dataDir, {kUpgradeRecordName}), kUpgradeRecordLimit);
  if (!bytes) return fail(bytes.error());
  auto record = decodeApprovedUpgradeRecord(*bytes);
  if (!record || record->JobID != session.upgradeJob) return fail("The update transaction changed before service stop.");

  const platform::WallTime now = platform::os().clock->now();
  if (toInstant(now).seconds >= record->Approval.ExpiresAt)
    return fail("The update authorization expired before service stop; existing service preserved.");
  if (record->Approval.Mode == kModeOvernight) {
    auto fits = fitsEasternMaintenanceWindow(now, record->Release.BudgetMinutes);
    if (!fits) return fail(fits.error());
    if (!*fits) return fail("The update no longer fits the Eastern maintenance window; existing service preserved.");
  }
  return ok();
}

}  // namespace velkast
