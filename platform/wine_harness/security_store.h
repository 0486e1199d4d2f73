#pragma once
// Wine invents owners and lists from Unix permissions and ignores what is set. The harness keeps what
// Setup gives a path in the prefix's registry instead: one value per path (its name the path in upper
// case, its data the owner and list as SDDL) under HKLM\SOFTWARE\Velkast Wine Harness\Security.
#include <optional>
#include <string>

#include "platform/security.h"
#include "platform/types.h"

namespace velkast::wineharness {

inline constexpr const char* kSecurityStoreKey = "SOFTWARE\\Velkast Wine Harness\\Security";

// The name a path is kept under.
std::string storeName(const std::string& path);

platform::SysResult<std::optional<platform::SecurityInfo>> storedSecurity(const std::string& path);
platform::SysStatus keepSecurity(const std::string& path, const platform::SecurityInfo& security);
// Forgets the path and everything kept below it.
platform::SysStatus forgetSecurity(const std::string& path);
// What a move does on one volume: the item and everything below it keep their descriptors.
platform::SysStatus moveSecurity(const std::string& from, const std::string& to);

}  // namespace velkast::wineharness
