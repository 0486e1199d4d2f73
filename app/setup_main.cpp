// The process entry of Setup: everything happens in runSetup.
#include <windows.h>

#include "app/run_setup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Setup starts elevated from a Downloads folder that holds other files: before anything can load a
  // library, take every later load from System32 only, never from the program's own folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return velkast::runSetup();
}
