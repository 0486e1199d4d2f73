#pragma once
// Who the station is: host name, console account, previous identity and the details to enroll.
#include <string>
#include <string_view>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

inline constexpr const char* kIdentityUnreadable =
    "Setup could not read the protected machine identity. The existing installation was preserved.";
inline constexpr const char* kIdentityUnverified =
    "The previous machine identity could not be verified. Setup preserved the installation for review.";

// Fills the session's details, computerName, observedAccount and previousIdentity. An earlier machine
// installation's recorded details always win over the requested ones.
Status prepareIdentity(setupSession& session, const enrollmentDetails& requested);

// The details an earlier machine installation recorded in agent-state.json.
Result<enrollmentDetails> previousStationDetails(std::string_view agentState);

// DOMAIN\user (or the user alone) of the active console session, or empty when there is none.
std::string interactiveWindowsAccount();

}  // namespace velkast
