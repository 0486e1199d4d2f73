#include "update/eastern_window.h"

#include <algorithm>
#include <chrono>

namespace velkast {

namespace {
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kOpening = 2 * 3600;
constexpr std::int64_t kClosing = 7 * 3600;
// Anything longer than the window itself cannot fit; the bound keeps the sum from overflowing.
constexpr std::int64_t kLongestBudgetMinutes = 24 * 60;
}  // namespace

Result<ZoneRules> loadEasternZone() {
  auto zone = ZoneRules::fromTzif(carriedNewYorkZoneRules());
  if (!zone) return fail(Error::wrap("load the America/New_York time zone", zone.error()));
  return zone;
}

bool fitsEasternMaintenanceWindow(const ZoneRules& zone, platform::WallTime now, std::int64_t budgetMinutes) {
  using namespace std::chrono;
  const auto exact = now.time_since_epoch();
  const std::int64_t seconds = floor<std::chrono::seconds>(exact).count();
  const bool fraction = floor<std::chrono::seconds>(exact) != exact;

  const std::int64_t local = seconds + zone.offsetAt(seconds);
  const std::int64_t midnight = (local / kDay - (local % kDay < 0)) * kDay;
  const std::int64_t opening = zone.toUtc(midnight + kOpening);
  const std::int64_t closing = zone.toUtc(midnight + kClosing);
  if (budgetMinutes > kLongestBudgetMinutes) return false;
  // A budget of minus a day or less ends before the closing whatever it is; the bound keeps the product
  // from overflowing when a record read again holds a huge negative budget.
  const std::int64_t budget = std::max(budgetMinutes, -kLongestBudgetMinutes);

  // now > opening, and now + budget < closing, with the fraction of a second kept.
  const bool afterOpening = seconds > opening || (seconds == opening && fraction);
  const std::int64_t end = seconds + budget * 60;
  const bool beforeClosing = end < closing;
  return afterOpening && beforeClosing;
}

Result<bool> fitsEasternMaintenanceWindow(platform::WallTime now, std::int64_t budgetMinutes) {
  auto zone = loadEasternZone();
  if (!zone) return fail(zone.error());
  return fitsEasternMaintenanceWindow(*zone, now, budgetMinutes);
}

}  // namespace velkast
