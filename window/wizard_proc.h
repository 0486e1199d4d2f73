#pragma once
// The wizard's window procedure.
#include "window/wizard_state.h"

namespace velkast {

// The one wizard the window procedure serves; set before its window is created, cleared after.
void setActiveWizard(wizard* w);

// The class's window procedure: a trampoline into handleWizardMessage. A fault raised there is kept in
// the wizard, the message loop is told to end, and runWizard raises it again once the loop is over,
// because an exception must not travel through the system's message dispatch.
std::intptr_t wizardProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam);

std::intptr_t handleWizardMessage(wizard& w, platform::WindowHandle window, std::uint32_t message,
                                  std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace velkast
