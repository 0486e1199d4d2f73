#pragma once
// Paths of an approved update's transaction folder, shared by the origin checks and the receipt.
#include <string>

#include "support/error.h"

namespace velkast {

// dataDir\host-upgrade-{job}
std::string upgradeTransactionFolder(const std::string& dataDir, const std::string& job);
// Setup's own path, cleaned lexically, is the transaction folder's Setup.exe, ignoring letter case.
bool runsFromTransactionFolder(const std::string& ownPath, const std::string& dataDir, const std::string& job);

}  // namespace velkast
