#pragma once
// UTC times as the log and the report write them; never the machine's time zone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkast {

// "2024/05/06 07:08:09"
std::string logTimestamp(std::chrono::system_clock::time_point t);
// "2024-05-06T07:08:09Z"
std::string rfc3339(std::chrono::system_clock::time_point t);

// An instant with the full range of a four-digit year: seconds since 1970-01-01 UTC and nanoseconds.
struct utcInstant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0..999,999,999
  auto operator<=>(const utcInstant&) const = default;
};

utcInstant toInstant(std::chrono::system_clock::time_point t);

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional fraction of one to nine digits, then Z or a
// numeric offset +HH:MM / -HH:MM. Dates and times must exist (no February 30, no second 60); a capital T
// and Z are required. Anything else gives nothing.
std::optional<utcInstant> parseRfc3339(std::string_view text);

}  // namespace velkast
