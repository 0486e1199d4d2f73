#pragma once
// The installation transaction's closing step: after success it discards the backups of replaced files;
// after a failure it undoes the recorded changes, last made first.
#include "install/transaction_state.h"
#include "support/error.h"

namespace velkast {

// Runs once on every way out of the change phase. `result` is the transaction's result; every failure of
// the rollback is added to it, one per line.
void closeInstallTransaction(installTransaction& transaction, Status& result);

// Gives a service that stays registered the settings it should keep: its previous ones when the
// transaction changed it, the standard recovery when the transaction created it.
Status restoreServiceSettings(const installTransaction& transaction);

}  // namespace velkast
