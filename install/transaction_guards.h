#pragma once
// Checks the entry routine hands the installation for one run, each called at its fixed point. A plain
// installation has none; an approved update brings its own. An empty check is skipped.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

struct transactionGuards {
  // Before anything changes, with the verified agent's bytes.
  std::function<Status(const setupSession&, std::string_view agentBytes)> beforeChange;
  // Right before the installed service is stopped.
  std::function<Status(const setupSession&)> beforeStop;
  // After the new service started and its agent answered.
  std::function<Status(const setupSession&)> afterStart;
  // Last: writes what this run's commit means for its caller; a failure still undoes the run.
  std::function<Status(const setupSession&)> atCommit;
  // Files the checks make for a moment under fixed names, and folders where they stage files: a run killed
  // meanwhile leaves them, and the next run clears them.
  std::vector<std::string> temporaryFiles;
  std::vector<std::string> stagingFolders;
};

}  // namespace velkast
