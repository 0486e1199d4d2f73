#pragma once
// Before an existing installation is changed: refuse while the agent is busy, and keep a verified copy of
// its state file in the data folder's Backups.
#include <string>

#include "support/error.h"

namespace velkast {

// The path of a verified backup of agent-state.json; empty when there is no such file.
Result<std::string> snapshotMachineStateForUpgrade(const std::string& dataDir, const std::string& job);

}  // namespace velkast
