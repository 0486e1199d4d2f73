#pragma once
// The work a wizard starts on its worker thread, and the result page it ends with.
#include "window/wizard_state.h"

namespace velkast {

// The main button, or the end of the countdown: starts the work, or closes a finished window.
void primaryAction(wizard& w);
// The completion message: turns the page into its result page.
void completed(wizard& w);

}  // namespace velkast
