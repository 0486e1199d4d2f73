#pragma once
// The version rule: Setup never replaces an agent newer than itself, nor one whose version it cannot read.
// The installation applies it to the installed agent, the approved update to the version it replaces.
#include <string_view>

#include "support/error.h"

namespace velkast {

// Nothing when the installed agent's version may be replaced by this Setup's version.
Status checkUpgradeVersion(std::string_view installedVersion);

}  // namespace velkast
