#include "window/wizard.h"

namespace velkast {

Result<int> runWizard(setupSession&, bool) { return fail("the setup window is not built yet in this Setup"); }

}  // namespace velkast
