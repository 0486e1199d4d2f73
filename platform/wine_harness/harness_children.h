#pragma once
// The real hidden-child adapter, except for PowerShell: Wine's powershell.exe is a stub that exits 0
// whatever it is asked, so under it the signature check of an update would pass with nothing checked.
// The harness runs instead the stand-in program named in VELKAST_WINE_HARNESS_POWERSHELL, with the same
// command line, environment block, folder and time-out, and starts no PowerShell at all when none is named.
// The stand-in's own two settings, taken from the harness's environment, are added to the block.
#include "platform/win32/child_processes.h"

namespace velkast::wineharness {

inline constexpr const char* kPowerShellStandInVariable = "VELKAST_WINE_HARNESS_POWERSHELL";
inline constexpr const char* kStandInVariables[] = {"VELKAST_WINE_SIGNATURE_RECORD", "VELKAST_WINE_SIGNATURE_EXIT"};

class HarnessChildProcesses : public win32::WinChildProcesses {
 public:
  platform::ChildOutcome runHidden(const platform::ChildRequest& request) override;
};

}  // namespace velkast::wineharness
