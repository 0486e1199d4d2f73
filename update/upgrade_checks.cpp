#include "update/upgrade_checks.h"

namespace velkast {

namespace {
Status notBuilt(const setupSession& session) {
  if (session.upgradeJob.empty()) return ok();
  return fail("the approved self-update is not built yet in this Setup");
}
}  // namespace

Status validateApprovedServiceUpgrade(setupSession& session, std::string_view) { return notBuilt(session); }
Status recheckApprovedUpgradeTime(setupSession& session) { return notBuilt(session); }
Status verifyUpgradeHealth(setupSession& session) { return notBuilt(session); }

}  // namespace velkast
