#pragma once
// The local support and maintenance panel that the Start-menu shortcut opens: the station's state.
#include <windows.h>

namespace agent {

int showSettingsWindow(HINSTANCE instance);

}  // namespace agent
