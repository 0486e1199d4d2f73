#pragma once
// Who the station is: host name, console account, previous identity and the details to enroll.
#include "core/session.h"
#include "support/error.h"

namespace velkast {

// Fills the session's details, computerName, observedAccount and previousIdentity.
Status prepareIdentity(setupSession& session, const enrollmentDetails& requested);

}  // namespace velkast
