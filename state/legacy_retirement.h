#pragma once
// Retires the earlier per-user agent of the account running Setup: asks it to shut down and removes only
// its sign-in start entry. Its files and pairing data stay for a rollback.
#include "core/session.h"
#include "support/error.h"

namespace velkast {

Status retireLegacyUserAgent(const setupSession& session);

}  // namespace velkast
