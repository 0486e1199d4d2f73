#pragma once
// America/New_York as the C library reads it from the host's zone database: the reference that the carried
// rules and the Eastern window are compared with. Nothing here uses Setup's zone code.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "fuzz/fuzz_check.h"

namespace velkast::fuzz {

inline constexpr std::int64_t kDaySeconds = 86400;
// Instants compared with the host: 1970-01-01 to 2100-01-01.
inline constexpr std::int64_t kFirstCompared = 0;
inline constexpr std::int64_t kEndCompared = 4102444800;

// Points the C library at New York; the zone stays set for the process unless a target changes TZ.
inline void useNewYorkZone() {
  setenv("TZ", "America/New_York", 1);
  tzset();
}

// Offset east of UTC in force at the instant.
inline std::int64_t hostOffset(std::int64_t utc) {
  std::time_t t = static_cast<std::time_t>(utc);
  std::tm local{};
  if (!localtime_r(&t, &local)) broken("localtime_r failed");
  return local.tm_gmtoff;
}

// The instant of a wall time (seconds since 1970 on the New York clock): its first occurrence, or, for a
// time skipped by a change, the wall time read with the offset in force after the change.
inline std::int64_t hostInstant(std::int64_t wall) {
  std::optional<std::int64_t> first;
  for (std::int64_t offset : {-5 * 3600, -4 * 3600}) {
    std::int64_t candidate = wall - offset;
    if (hostOffset(candidate) == offset && (!first || candidate < *first)) first = candidate;
  }
  if (first) return *first;
  return wall - hostOffset(wall + 5 * 3600);  // later than any instant of the gap
}

// now (whole seconds, and whether a fraction follows) is strictly after 02:00 and now plus the budget
// strictly before 07:00, both on now's New York date; exact for any budget.
inline bool referenceWindow(std::int64_t seconds, bool fraction, std::int64_t budgetMinutes) {
  std::int64_t wall = seconds + hostOffset(seconds);
  std::int64_t midnight = (wall / kDaySeconds - (wall % kDaySeconds < 0)) * kDaySeconds;
  std::int64_t opening = hostInstant(midnight + 2 * 3600);
  std::int64_t closing = hostInstant(midnight + 7 * 3600);
  bool afterOpening = seconds > opening || (seconds == opening && fraction);
  __int128 end = static_cast<__int128>(seconds) + static_cast<__int128>(budgetMinutes) * 60;
  return afterOpening && end < closing;
}

}  // namespace velkast::fuzz
