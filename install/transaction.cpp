#include "install/transaction.h"

namespace velkast {

Status install(setupSession&, const ProgressCallback&) {
  return fail("the service installation is not built yet in this Setup");
}

}  // namespace velkast
