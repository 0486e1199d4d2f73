#include "install/removal.h"

namespace velkast {

Status uninstall(setupSession&, const ProgressCallback&) {
  return fail("the service removal is not built yet in this Setup");
}

}  // namespace velkast
