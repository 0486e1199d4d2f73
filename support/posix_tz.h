#pragma once
// The rule of a POSIX TZ string, as a TZif file's footer gives it for times past its table
// ("EST5EDT,M3.2.0,M11.1.0"). Offsets here are east of UTC, in seconds (POSIX writes them west).
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/error.h"

namespace velkast {

struct posixTzDate {
  enum class Kind { Julian1, Julian0, MonthWeekDay };  // Jn (1..365, no Feb 29), n (0..365), Mm.w.d
  Kind kind = Kind::MonthWeekDay;
  int day = 0;    // Jn / n: the day; Mm.w.d: d, 0 = Sunday
  int month = 0;  // Mm.w.d
  int week = 0;   // Mm.w.d: 1..5, 5 = the last
  std::int32_t time = 7200;  // seconds after local midnight; -167h..167h
};

struct posixTzRule {
  std::int32_t standardOffset = 0;  // east of UTC
  bool hasDaylight = false;
  std::int32_t daylightOffset = 0;  // east of UTC
  posixTzDate start, end;           // daylight time begins (in standard time), ends (in daylight time)
};

// Parses the TZ string of a TZif footer (the POSIX form with the RFC 8536 extensions of hours up to 167
// and negative times). A daylight part without dates is refused: the footer must be self-contained.
Result<posixTzRule> parsePosixTz(std::string_view text);

// Offset east of UTC at the instant, in seconds.
std::int32_t posixTzOffsetAt(const posixTzRule& rule, std::int64_t utcSeconds);

// Days since 1970-01-01 of a civil date, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace velkast
