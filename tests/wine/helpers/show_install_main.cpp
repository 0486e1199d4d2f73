// Prints what an installation left on this Wine machine: the service, the agent's status answer, the
// Apps-and-Features values, the files with their lists and the shortcuts (scripts/run-main shows it).
#include <windows.h>

#include <string>

#include "harness/installed_machine.h"

int main() {
  std::string text = velkast::winetest::describe(velkast::winetest::readInstalledMachine());
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return 0;
}
