#pragma once
// The real process adapter, with a chosen token user: Wine's services run as the user who started Wine,
// never as LocalSystem, so a run that must look started by the service (a self-update) names its user.
#include "platform/win32/process.h"

namespace velkast::wineharness {

// Holds the token user's SID in string form ("S-1-5-18") for a harness run; unset or empty: the real one.
inline constexpr const char* kTokenUserVariable = "VELKAST_WINE_HARNESS_TOKEN_USER";

class HarnessProcess : public win32::WinProcess {
 public:
  platform::SysResult<std::string> tokenUserSid() override;
};

}  // namespace velkast::wineharness
