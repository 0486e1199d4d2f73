#include "update/upgrade_receipt.h"

namespace velkast {

Status finishApprovedUpgrade(setupSession&, const std::string&, bool) {
  return fail("the update receipt is not built yet in this Setup");
}

}  // namespace velkast
