#pragma once
// A time zone's rules read from TZif data (RFC 8536, version 2 or later): the 64-bit transition table and
// the POSIX TZ footer for times past it. Used with the carried America/New_York rules, never with the
// machine's zone settings.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/posix_tz.h"

namespace velkast {

class ZoneRules {
 public:
  // Refuses anything that is not complete, consistent TZif data of version 2 or later.
  static Result<ZoneRules> fromTzif(std::string_view bytes);

  // Offset east of UTC, in seconds, in force at the instant (seconds since 1970 UTC).
  std::int32_t offsetAt(std::int64_t utcSeconds) const;
  // The instant of a wall-clock time (seconds since 1970 on the local clock). A time that occurs twice
  // takes its first occurrence; a time skipped by a change takes the offset in force after the change.
  std::int64_t toUtc(std::int64_t localSeconds) const;

 private:
  std::vector<std::int64_t> transitions_;     // ascending instants
  std::vector<std::uint8_t> transitionType_;  // the type in force from each transition on
  std::vector<std::int32_t> typeOffset_;
  std::optional<posixTzRule> footer_;
};

}  // namespace velkast
