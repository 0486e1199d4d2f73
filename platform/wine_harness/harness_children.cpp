#include "platform/wine_harness/harness_children.h"

#include "platform/win32/process.h"
#include "support/error.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast::wineharness {

platform::ChildOutcome HarnessChildProcesses::runHidden(const platform::ChildRequest& request) {
  if (!equalFold(baseName(request.executable), "powershell.exe")) return WinChildProcesses::runHidden(request);
  std::string standIn = win32::WinProcess().environmentVariable(kPowerShellStandInVariable).value_or("");
  if (standIn.empty()) {
    platform::ChildOutcome notStarted;
    notStarted.startError = kErrorFileNotFound;
    return notStarted;
  }
  // The command line still names PowerShell first, as Windows hands it to the program it starts. The
  // stand-in gets Setup's block, plus where to write what it was asked and how to answer, from the test.
  platform::ChildRequest redirected = request;
  redirected.executable = standIn;
  for (const char* name : kStandInVariables) {
    if (auto value = win32::WinProcess().environmentVariable(name)) redirected.environment.emplace_back(name, *value);
  }
  return WinChildProcesses::runHidden(redirected);
}

}  // namespace velkast::wineharness
