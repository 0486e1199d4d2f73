#pragma once
// The approved self-update's checks at their fixed points of the installation transaction. Each succeeds
// at once when the session carries no update job.
#include <string_view>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

// Before anything changes: the update comes from the installed service and is approved and signed.
Status validateApprovedServiceUpgrade(const setupSession& session, std::string_view agentBytes);
// Right before the service is stopped: the window and the approval still hold.
Status recheckApprovedUpgradeTime(const setupSession& session);
// After the new service answers: it reports the new version and the same enrolled station.
Status verifyUpgradeHealth(const setupSession& session);

}  // namespace velkast
