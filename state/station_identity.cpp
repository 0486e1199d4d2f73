#include "state/station_identity.h"

namespace velkast {

Status prepareIdentity(setupSession&, const enrollmentDetails&) {
  return fail("station identity is not built yet in this Setup");
}

}  // namespace velkast
