#pragma once
// Checks the entry routine hands the installation for one run, each called at its fixed point. A plain
// installation has none; an approved update brings its own. An empty check is skipped.
#include <functional>
#include <string_view>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

struct TransactionGuards {
  // Before anything changes, with the verified agent's bytes.
  std::function<Status(setupSession&, std::string_view agentBytes)> beforeChange;
  // Right before the installed service is stopped.
  std::function<Status(setupSession&)> beforeStop;
  // After the new service started and its agent answered.
  std::function<Status(setupSession&)> afterStart;
  // Last: writes what this run's commit means for its caller; a failure still undoes the run.
  std::function<Status(setupSession&)> atCommit;
};

}  // namespace velkast
