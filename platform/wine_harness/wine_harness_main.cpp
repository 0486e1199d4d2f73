// The Wine harness build of Setup: the product's whole run, on the harness's port. Never shipped.
#include <windows.h>

#include "app/run_setup.h"
#include "platform/port.h"
#include "platform/wine_harness/harness_port.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // As the product: every later library load from System32 only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  velkast::platform::installPort(velkast::wineharness::harnessPort());
  return velkast::runSetup();
}
