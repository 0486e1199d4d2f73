#pragma once
// The setup window.
#include "core/session.h"
#include "support/error.h"

namespace velkast {

// Runs the window until it is closed; returns the exit code, or an error when it could not run.
Result<int> runWizard(setupSession& session, bool remove);

}  // namespace velkast
