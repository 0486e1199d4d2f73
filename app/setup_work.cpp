#include "app/setup_work.h"

#include "install/removal.h"
#include "install/transaction.h"
#include "update/upgrade_checks.h"
#include "update/upgrade_receipt.h"

namespace velkast {

TransactionGuards approvedUpdateGuards() {
  TransactionGuards guards;
  guards.beforeChange = validateApprovedServiceUpgrade;
  guards.beforeStop = recheckApprovedUpgradeTime;
  guards.afterStart = verifyUpgradeHealth;
  guards.atCommit = [](setupSession& session) { return finishApprovedUpgrade(session, session.upgradeJob, true); };
  return guards;
}

Status install(setupSession& session, const ProgressCallback& progress) {
  return installService(session, progress, session.upgradeJob.empty() ? TransactionGuards{} : approvedUpdateGuards());
}

std::function<Status(setupSession&, const ProgressCallback&)> setupWork(bool remove) {
  if (remove) return uninstall;
  return install;
}

}  // namespace velkast
