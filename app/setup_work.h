#pragma once
// The work of a run, as the silent path and the wizard's worker both run it: the installation with the
// checks this run needs, or the removal.
#include <functional>

#include "core/progress.h"
#include "core/session.h"
#include "install/transaction_guards.h"
#include "support/error.h"

namespace velkast {

// The approved update's checks at their points of the transaction.
transactionGuards approvedUpdateGuards(const setupSession& session);
// The installation; with the approved update's checks when the session carries an update job.
Status install(setupSession& session, const ProgressCallback& progress);
// The removal (`remove`) or the installation, as the wizard's worker and the silent run call it.
std::function<Status(setupSession&, const ProgressCallback&)> setupWork(bool remove);

}  // namespace velkast
