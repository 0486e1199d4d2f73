// The TZif reader and the POSIX TZ footer parser on arbitrary bytes, and the carried America/New_York
// rules at instants drawn from the same bytes.
//
// Checks:
// - the bytes as TZif data: no fault; what is accepted answers, at and around every transition and across
//   the whole clock range, the offset that a plain reading of the same bytes gives (a linear scan of the
//   64-bit table, type 0 before it, the footer after it), always one of the data's offsets;
// - the bytes as a TZ string: what is accepted gives the C library's offsets for the same TZ value, on
//   every day of a year and at every change of it, to the second;
// - the carried rules against the host's zone database (1970..2100): the offset, UTC to wall clock and
//   back (the first of two equal wall times, the offset after a skipped one), and the Eastern window
//   for any budget, fraction of a second included.
#include <sys/stat.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/new_york_reference.h"
#include "support/posix_tz.h"
#include "support/zone_rules.h"
#include "update/eastern_window.h"

using namespace velkast;

namespace {

// The clock's range: a WallTime counts nanoseconds in 64 bits.
constexpr std::int64_t kClockLimit = 9'000'000'000;

// ---- TZif, read plainly (RFC 8536)

struct PlainTzif {
  std::vector<std::int64_t> transitions;
  std::vector<std::uint8_t> types;  // of each transition
  std::vector<std::int32_t> offsets;
  std::string footer;
};

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Only the parts the reader's answers depend on; `bytes` was accepted, so it is complete.
std::optional<PlainTzif> readPlainly(std::string_view bytes) {
  auto counts = [&](std::size_t at) {
    std::vector<std::uint64_t> c;
    for (int i = 0; i < 6; ++i) c.push_back(bigEndian(bytes, at + 20 + 4 * i, 4));
    return c;  // isut, isstd, leap, time, type, chars
  };
  if (bytes.size() < 44 || bytes.substr(0, 4) != "TZif") return std::nullopt;
  auto v1 = counts(0);
  std::size_t at = 44 + v1[3] * 5 + v1[4] * 6 + v1[5] + v1[2] * 8 + v1[1] + v1[0];
  if (bytes.size() < at + 44 || bytes.substr(at, 4) != "TZif") return std::nullopt;
  auto c = counts(at);
  at += 44;
  PlainTzif z;
  for (std::uint64_t i = 0; i < c[3]; ++i, at += 8) z.transitions.push_back(static_cast<std::int64_t>(bigEndian(bytes, at, 8)));
  for (std::uint64_t i = 0; i < c[3]; ++i, ++at) z.types.push_back(static_cast<std::uint8_t>(bytes[at]));
  for (std::uint64_t i = 0; i < c[4]; ++i, at += 6) z.offsets.push_back(static_cast<std::int32_t>(bigEndian(bytes, at, 4)));
  at += c[5] + c[2] * 12 + c[1] + c[0];
  if (bytes.size() < at + 2) return std::nullopt;
  z.footer = std::string(bytes.substr(at + 1, bytes.size() - at - 2));
  return z;
}

void checkTzif(std::string_view bytes) {
  std::optional<Result<ZoneRules>> read;
  try {
    read = ZoneRules::fromTzif(bytes);
  } catch (const std::exception& e) {
    fuzz::broken(std::string("the TZif reader threw: ") + e.what());
  }
  if (!*read) {
    fuzz::require(!read->error().message().empty(), "a refusal without a message");
    return;
  }
  const ZoneRules& zone = **read;
  auto plain = readPlainly(bytes);
  fuzz::require(plain.has_value(), "accepted data that a plain reading cannot follow");
  std::optional<posixTzRule> footer;
  if (!plain->footer.empty()) {
    auto parsed = parsePosixTz(plain->footer);
    fuzz::require(parsed.has_value(), "accepted a footer its parser refuses: " + plain->footer);
    footer = *parsed;
  }
  std::set<std::int64_t> known(plain->offsets.begin(), plain->offsets.end());
  if (footer) known.insert({footer->standardOffset, footer->daylightOffset});

  auto expected = [&](std::int64_t t) -> std::int64_t {
    const auto& tr = plain->transitions;
    if (tr.empty()) return footer ? posixTzOffsetAt(*footer, t) : plain->offsets[0];
    if (t < tr.front()) return plain->offsets[0];
    if (t >= tr.back() && footer) return posixTzOffsetAt(*footer, t);
    std::size_t last = 0;
    for (std::size_t i = 0; i < tr.size() && tr[i] <= t; ++i) last = i;
    return plain->offsets[plain->types[last]];
  };
  std::vector<std::int64_t> instants = {-kClockLimit, -2208988800, -1, 0, 1, 1800000000, 4102444800, kClockLimit};
  for (std::size_t i = 0; i < plain->transitions.size() && i < 64; ++i) {
    std::int64_t t = plain->transitions[i];
    if (t > -kClockLimit && t < kClockLimit) instants.insert(instants.end(), {t - 1, t, t + 1});
  }
  for (std::int64_t t : instants) {
    std::int64_t offset = zone.offsetAt(t);
    fuzz::require(known.contains(offset), "an offset the data does not hold at " + std::to_string(t));
    fuzz::require(offset == expected(t), "offset at " + std::to_string(t) + " is " + std::to_string(offset) +
                                             ", the data says " + std::to_string(expected(t)));
    (void)zone.toUtc(t + offset);  // any wall time converts without a fault
  }
}

// ---- a TZ string against the C library

bool isZoneFile(const std::string& name) {
  struct stat st{};
  return stat(("/usr/share/zoneinfo/" + name).c_str(), &st) == 0;
}

void checkFooter(std::string_view bytes) {
  std::optional<Result<posixTzRule>> parsed;
  try {
    parsed = parsePosixTz(bytes);
  } catch (const std::exception& e) {
    fuzz::broken(std::string("the TZ parser threw: ") + e.what());
  }
  if (!*parsed) {
    fuzz::require(!parsed->error().message().empty(), "a refusal without a message");
    return;
  }
  const posixTzRule& rule = **parsed;
  const std::string text(bytes);
  // The C library would read a zone file of that name instead.
  if (isZoneFile(text)) return;

  setenv("TZ", text.c_str(), 1);
  tzset();
  // A year drawn from the text; the scan runs from two days before it to two days after it.
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  const std::chrono::year year{1971 + static_cast<int>(hash % 128)};
  auto newYear = [](std::chrono::year y) {
    return std::chrono::sys_days{y / 1 / 1}.time_since_epoch().count() * fuzz::kDaySeconds;
  };
  const std::int64_t from = newYear(year) - 2 * fuzz::kDaySeconds;
  const std::int64_t to = newYear(year + std::chrono::years{1}) + 2 * fuzz::kDaySeconds;

  // The C library takes the year's changes by the UTC year, the parser by the year in standard time; near
  // New Year the two may take different years' changes (a rule with daylight time all year, "J365/25",
  // reads as standard time for a few hours there in the C library), so only instants whose two years agree
  // are compared.
  auto yearOf = [](std::int64_t t) {
    using namespace std::chrono;
    return std::chrono::year_month_day{sys_days{days{t / fuzz::kDaySeconds - (t % fuzz::kDaySeconds < 0)}}}.year();
  };
  auto compare = [&](std::int64_t t) {
    std::int64_t ours = posixTzOffsetAt(rule, t), host = fuzz::hostOffset(t);
    fuzz::require(ours == rule.standardOffset || (rule.hasDaylight && ours == rule.daylightOffset),
                  "an offset the rule does not name");
    if (yearOf(t) != yearOf(t + rule.standardOffset)) return;
    fuzz::require(ours == host, "TZ \"" + text + "\" at " + std::to_string(t) + ": " + std::to_string(ours) +
                                    ", the C library says " + std::to_string(host));
  };
  // Where either side changes between two days, find that side's change to the second and compare there.
  auto changeBetween = [](std::int64_t lo, std::int64_t hi, auto offsetAt) {
    const std::int64_t before = offsetAt(lo);
    while (hi - lo > 1) {
      std::int64_t mid = lo + (hi - lo) / 2;
      (offsetAt(mid) == before ? lo : hi) = mid;
    }
    return hi;
  };
  auto ours = [&](std::int64_t t) { return static_cast<std::int64_t>(posixTzOffsetAt(rule, t)); };
  std::int64_t previous = from;
  compare(from);
  for (std::int64_t t = from + 3 * 3600 + 17; t < to; t += fuzz::kDaySeconds) {
    compare(t);
    if (ours(t) != ours(previous)) {
      std::int64_t change = changeBetween(previous, t, ours);
      compare(change - 1);
      compare(change);
    }
    if (fuzz::hostOffset(t) != fuzz::hostOffset(previous)) {
      std::int64_t change = changeBetween(previous, t, fuzz::hostOffset);
      compare(change - 1);
      compare(change);
    }
    previous = t;
  }
  fuzz::useNewYorkZone();
}

// ---- the carried rules against the host's database

const ZoneRules& carried() {
  static const ZoneRules zone = [] {
    auto loaded = loadEasternZone();
    if (!loaded) fuzz::broken("the carried rules do not load: " + loaded.error().message());
    return *loaded;
  }();
  return zone;
}

const std::set<std::int64_t>& carriedOffsets() {
  static const std::set<std::int64_t> offsets = [] {
    auto plain = readPlainly(carriedNewYorkZoneRules());
    if (!plain) fuzz::broken("the carried rules cannot be read plainly");
    std::set<std::int64_t> all(plain->offsets.begin(), plain->offsets.end());
    auto footer = parsePosixTz(plain->footer);
    if (footer) all.insert({footer->standardOffset, footer->daylightOffset});
    return all;
  }();
  return offsets;
}

void checkNewYork(FuzzedDataProvider& in) {
  const ZoneRules& zone = carried();
  constexpr std::int64_t kLastDay = fuzz::kEndCompared / fuzz::kDaySeconds - 2;
  const std::int64_t budget = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-1500, 1500)
                                               : in.ConsumeIntegral<std::int64_t>();
  const std::int64_t nanos = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(1, 999'999'999) : 0;
  // An instant anywhere, or within seconds of a day's opening, or of the last start its budget allows.
  const std::int64_t day = in.ConsumeIntegralInRange<std::int64_t>(1, kLastDay) * fuzz::kDaySeconds;
  const std::int64_t near = in.ConsumeIntegralInRange<std::int64_t>(-2, 2);
  std::int64_t t = day + in.ConsumeIntegralInRange<std::int64_t>(0, fuzz::kDaySeconds - 1);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 1:
      t = fuzz::hostInstant(day + 2 * 3600) + near;
      break;
    case 2:
      if (budget >= -1500 && budget <= 1500) t = fuzz::hostInstant(day + 7 * 3600) - budget * 60 + near;
      break;
    default:
      break;
  }

  const std::int64_t offset = zone.offsetAt(t);
  fuzz::require(carriedOffsets().contains(offset), "an offset the carried data does not hold");
  fuzz::require(offset == fuzz::hostOffset(t), "offset at " + std::to_string(t) + " is " + std::to_string(offset) +
                                                   ", the host says " + std::to_string(fuzz::hostOffset(t)));
  // UTC to wall clock and back: the same instant unless the wall time occurred an hour earlier too.
  const std::int64_t wall = t + offset;
  const std::int64_t back = zone.toUtc(wall);
  fuzz::require(back == fuzz::hostInstant(wall), "wall time " + std::to_string(wall) + " from " + std::to_string(t) +
                                                     " goes back to " + std::to_string(back));
  fuzz::require(back == t || (back == t - 3600 && fuzz::hostOffset(back) + back == wall),
                "wall time " + std::to_string(wall) + " does not go back to " + std::to_string(t));

  // Any wall time, often in the small hours where the changes fall: in a gap, a fold or neither.
  const std::int64_t wallDay = in.ConsumeIntegralInRange<std::int64_t>(1, kLastDay) * fuzz::kDaySeconds;
  const std::int64_t other =
      wallDay + in.ConsumeIntegralInRange<std::int64_t>(0, in.ConsumeBool() ? 4 * 3600 : fuzz::kDaySeconds - 1);
  fuzz::require(zone.toUtc(other) == fuzz::hostInstant(other),
                "wall time " + std::to_string(other) + " converts to " + std::to_string(zone.toUtc(other)) +
                    ", the host says " + std::to_string(fuzz::hostInstant(other)));

  // The window at t, for a budget of any size and now with or without a fraction.
  const platform::WallTime now{std::chrono::seconds(t) + std::chrono::nanoseconds(nanos)};
  const bool fits = fitsEasternMaintenanceWindow(zone, now, budget);
  fuzz::require(fits == fuzz::referenceWindow(t, nanos != 0, budget),
                "window at " + std::to_string(t) + "+" + std::to_string(nanos) + "ns, budget " + std::to_string(budget) +
                    ": " + (fits ? "fits" : "does not fit"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::useNewYorkZone();
  if (fuzz::hostOffset(1800000000) != -5 * 3600) fuzz::broken("the host has no America/New_York zone data");
  (void)carried();
  (void)carriedOffsets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::bytes(data, size);
  checkTzif(bytes);
  checkFooter(bytes);
  FuzzedDataProvider in(data, size);
  checkNewYork(in);
  return 0;
}
