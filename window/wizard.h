#pragma once
// The setup window.
#include <functional>

#include "core/progress.h"
#include "core/session.h"
#include "support/error.h"

namespace velkast {

// What the worker thread runs: the installation or the removal, telling each step to the callback.
using WizardWork = std::function<Status(setupSession&, const ProgressCallback&)>;

// Runs the window until it is closed, its worker running `work`; returns the exit code, or an error when it
// could not run. A fault inside the window procedure ends the window and is raised again here, for the
// entry routine.
Result<int> runWizard(setupSession& session, bool remove, WizardWork work);

}  // namespace velkast
