#include "app/setup_work.h"

#include "install/removal.h"
#include "install/transaction.h"
#include "update/upgrade_checks.h"
#include "update/update_leftovers.h"
#include "update/upgrade_receipt.h"

namespace velkast {

transactionGuards approvedUpdateGuards(const setupSession& session) {
  transactionGuards guards;
  guards.temporaryFiles = approvedUpdateTemporaryFiles(session.dataDir, session.upgradeJob);
  guards.stagingFolders = approvedUpdateStagingFolders(session.dataDir, session.upgradeJob);
  guards.beforeChange = validateApprovedServiceUpgrade;
  guards.beforeStop = recheckApprovedUpgradeTime;
  guards.afterStart = verifyUpgradeHealth;
  guards.atCommit = [](const setupSession& session) { return finishApprovedUpgrade(session, session.upgradeJob, true); };
  return guards;
}

Status install(setupSession& session, const ProgressCallback& progress) {
  return installService(session, progress, session.upgradeJob.empty() ? transactionGuards{} : approvedUpdateGuards(session));
}

std::function<Status(setupSession&, const ProgressCallback&)> setupWork(bool remove) {
  if (remove) return uninstall;
  return install;
}

}  // namespace velkast
