#pragma once
// The real hidden-child adapter, except for PowerShell: Wine's powershell.exe is a stub that exits 0
// whatever it is asked, so under it the signature check of an update would pass with nothing checked.
// The harness runs instead the stand-in program named in VELKAST_WINE_HARNESS_POWERSHELL, with the same
// command line, environment and time-out, and starts no PowerShell at all when none is named.
#include "platform/win32/child_processes.h"

namespace velkast::wineharness {

inline constexpr const char* kPowerShellStandInVariable = "VELKAST_WINE_HARNESS_POWERSHELL";

class HarnessChildProcesses : public win32::WinChildProcesses {
 public:
  platform::ChildOutcome runHidden(const platform::ChildRequest& request) override;
};

}  // namespace velkast::wineharness
