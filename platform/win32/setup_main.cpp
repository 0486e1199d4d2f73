// The process entry of Setup: everything happens in runSetup.
#include <windows.h>

#include "core/run_setup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return velkast::runSetup(); }
