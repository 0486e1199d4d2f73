#include "state/legacy_retirement.h"

namespace velkast {

Status retireLegacyUserAgent(setupSession&) {
  return fail("the legacy user agent retirement is not built yet in this Setup");
}

}  // namespace velkast
