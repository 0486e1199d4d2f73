#pragma once
// The Eastern maintenance window: 02:00:00 to 07:00:00 New York time on the current New York date, by
// the America/New_York rules Setup carries (never the machine's zone settings).
#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "support/error.h"
#include "support/zone_rules.h"

namespace velkast {

// The carried TZif data of America/New_York (generated at build time).
std::string_view carriedNewYorkZoneRules();

// The carried rules, read afresh; an error when they cannot be read.
Result<ZoneRules> loadEasternZone();

// True when `now` is strictly after the window's opening and now plus the budget strictly before its
// closing; an error only when the zone cannot be loaded.
Result<bool> fitsEasternMaintenanceWindow(platform::WallTime now, std::int64_t budgetMinutes);
// The same with rules already loaded.
bool fitsEasternMaintenanceWindow(const ZoneRules& zone, platform::WallTime now, std::int64_t budgetMinutes);

}  // namespace velkast
