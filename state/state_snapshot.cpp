#include "state/state_snapshot.h"

namespace velkast {

Result<std::string> snapshotMachineStateForUpgrade(const std::string&, const std::string&) {
  return fail("the pre-change state snapshot is not built yet in this Setup");
}

}  // namespace velkast
