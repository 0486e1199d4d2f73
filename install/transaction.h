#pragma once
// The service installation transaction: checks, then one journalled change of the machine that either
// ends installed, started and answering, or is undone.
#include "core/progress.h"
#include "core/session.h"
#include "install/transaction_guards.h"
#include "support/error.h"

namespace velkast {

// `guards` are this run's extra checks at their fixed points; none for a plain installation.
Status installService(setupSession& session, const ProgressCallback& progress, const transactionGuards& guards = {});

}  // namespace velkast
