#include "platform/wine_harness/harness_process.h"

namespace velkast::wineharness {

platform::SysResult<std::string> HarnessProcess::tokenUserSid() {
  std::string chosen = environmentVariable(kTokenUserVariable).value_or("");
  if (!chosen.empty()) return chosen;
  return WinProcess::tokenUserSid();
}

}  // namespace velkast::wineharness
