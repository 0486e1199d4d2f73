#include "update/update_leftovers.h"

#include "support/win_path.h"
#include "update/origin_checks.h"
#include "update/upgrade_patterns.h"

namespace velkast {

std::vector<std::string> approvedUpdateStagingFolders(const std::string& dataDir, const std::string& job) {
  if (!matchesIdentifierPattern(job)) return {};
  return {upgradeTransactionFolder(dataDir, job)};
}

std::vector<std::string> approvedUpdateTemporaryFiles(const std::string& dataDir, const std::string& job) {
  if (!matchesIdentifierPattern(job)) return {};
  return {joinPath(upgradeTransactionFolder(dataDir, job), {kSignatureCheckFileName})};
}

}  // namespace velkast
