/*
 * Checks the New York time zone rules carried in Setup and the nightly maintenance window computed
 * from them. The carried data is compared byte for byte with the host's zone file, then its
 * offsets and conversions are checked against dates worked out here and against the C library.
 * Damaged data and malformed rule strings must be refused. The window tests come last and build on
 * the zone: they turn UTC instants into Eastern wall time and probe both edges, including on the
 * two days when the clocks change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/posix_tz.h"
#include "support/zone_rules.h"
#include "update/eastern_window.h"
#include "update/upgrade_build_settings.h"

namespace velkast {
namespace {

using namespace std::chrono;

constexpr std::int64_t kHour = 3600;

// Seconds since 1970 for a UTC date and time. The parts are simply added up without range checks.
std::int64_t utcOf(int y, unsigned m, unsigned d, int hh, int mm = 0, int ss = 0) {
  return daysFromCivil(y, m, d) * 86400 + hh * kHour + mm * 60 + ss;
}
platform::WallTime wall(std::int64_t seconds) { return platform::WallTime(std::chrono::seconds(seconds)); }

// The n-th Sunday of a month (n = 1, 2).
unsigned nthSunday(int year, unsigned month, int n) {
  // Has no upper bound, so the n-th Sunday asked for must exist.
  for (unsigned day = 1;; ++day) {
    std::int64_t days = daysFromCivil(year, month, day);
    // Day 0, 1 January 1970, was a Thursday, so adding 4 makes Sundays come out as 0; day 3 gives
    // (3 + 7 + 4) % 7 = 0. The added 7 keeps the sum from going negative before 1970. The count n
    // goes down only on Sundays, because && stops at the first false.
    if (((days % 7) + 7 + 4) % 7 == 0 && --n == 0) return day;
  }
}

ZoneRules eastern() {
  auto zone = loadEasternZone();
  // ASSERT_TRUE would not compile here, since it returns without a value and this function returns
  // the rules.
  EXPECT_TRUE(zone) << zone.error().message();
  return *zone;
}

// The same rules through the host C library and its zone database, read without Setup's code.
class HostZone {
 public:
  // TZ belongs to the whole process, so an object has to stay alive for as long as its offsets are
  // read, and two should not overlap with other users of local time. tzset() makes the C library
  // take up the change, as localtime_r need not look at TZ itself.
  HostZone() {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  ~HostZone() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  long offsetAt(std::int64_t utc) const {
    std::time_t t = static_cast<std::time_t>(utc);
    std::tm local{};
    localtime_r(&t, &local);
    // Seconds east of UTC with daylight time included, so New York gives -18000 or -14400.
    return local.tm_gmtoff;
  }

 private:
  std::string saved_;
  // Kept apart from the text because an empty TZ and an unset one mean different things to the C
  // library.
  bool had_ = false;
};

// The comparison is on raw bytes, so the host must have the same tzdata build as the carried copy.
// When the carried rules are updated, the version constant and the notices text have to change
// with them.
TEST(CarriedZoneRules, AreTheHostsNewYorkRulesOfThePinnedVersion) {
  std::ifstream file("/usr/share/zoneinfo/America/New_York", std::ios::binary);
  ASSERT_TRUE(file) << "tzdata is not installed (scripts/install-deps)";
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_EQ(carriedNewYorkZoneRules(), bytes.str());

  std::ifstream notices(std::string(VELKAST_SOURCE_DIR) + "/resources/notices.txt");
  std::stringstream text;
  text << notices.rdbuf();
  EXPECT_NE(text.str().find("America/New_York, tzdata version " + std::string(kCarriedZoneRulesVersion)),
            std::string::npos);
}

TEST(CarriedZoneRules, ChangeDaysOf2026To2040) {
  ZoneRules zone = eastern();
  for (int year = 2026; year <= 2040; ++year) {
    // Daylight time starts on the second Sunday of March and ends on the first Sunday of November.
    unsigned spring = nthSunday(year, 3, 2), autumn = nthSunday(year, 11, 1);
    // Spring: 02:00 EST (07:00 UTC) becomes 03:00 EDT.
    std::int64_t springChange = utcOf(year, 3, spring, 7);
    // One second before the change and the change itself, so a rule that is off by a single second
    // fails.
    EXPECT_EQ(zone.offsetAt(springChange - 1), -5 * kHour) << year;
    EXPECT_EQ(zone.offsetAt(springChange), -4 * kHour) << year;
    // Autumn: 02:00 EDT (06:00 UTC) becomes 01:00 EST.
    std::int64_t autumnChange = utcOf(year, 11, autumn, 6);
    EXPECT_EQ(zone.offsetAt(autumnChange - 1), -4 * kHour) << year;
    EXPECT_EQ(zone.offsetAt(autumnChange), -5 * kHour) << year;

    // Wall times to instants on both days.
    std::int64_t springMidnight = daysFromCivil(year, 3, spring) * 86400;
    // toUtc takes a wall time counted in seconds as if it were UTC. Here 01:59 EST plus five hours
    // gives 06:59 UTC.
    EXPECT_EQ(zone.toUtc(springMidnight + 1 * kHour + 59 * 60), utcOf(year, 3, spring, 6, 59)) << year;
    // 02:00 does not exist that day: it takes the offset in force after the change.
    EXPECT_EQ(zone.toUtc(springMidnight + 2 * kHour), utcOf(year, 3, spring, 6)) << year;
    // 02:30 plus the four hours of daylight time gives 06:30 UTC, an instant that still lies
    // before the change at 07:00.
    EXPECT_EQ(zone.toUtc(springMidnight + 2 * kHour + 30 * 60), utcOf(year, 3, spring, 6, 30)) << year;
    EXPECT_EQ(zone.toUtc(springMidnight + 3 * kHour), utcOf(year, 3, spring, 7)) << year;
    EXPECT_EQ(zone.toUtc(springMidnight + 7 * kHour), utcOf(year, 3, spring, 11)) << year;
    std::int64_t autumnMidnight = daysFromCivil(year, 11, autumn) * 86400;
    // 01:30 happens twice: the first time counts.
    EXPECT_EQ(zone.toUtc(autumnMidnight + kHour + 30 * 60), utcOf(year, 11, autumn, 5, 30)) << year;
    // From 01:30 to 02:00 on the wall the instant moves from 05:30 to 07:00 UTC, because the
    // repeated hour lies in between.
    EXPECT_EQ(zone.toUtc(autumnMidnight + 2 * kHour), utcOf(year, 11, autumn, 7)) << year;
    EXPECT_EQ(zone.toUtc(autumnMidnight + 7 * kHour), utcOf(year, 11, autumn, 12)) << year;
  }
}

TEST(CarriedZoneRules, AgreeWithTheHostZoneDatabase) {
  ZoneRules zone = eastern();
  HostZone host;
  // A C library that can't find the zone falls back to UTC without an error, so a known winter
  // offset is checked first.
  ASSERT_EQ(host.offsetAt(utcOf(2027, 1, 15, 12)), -5 * kHour) << "the host has no America/New_York";
  // Every 15 minutes of both change days, and every 5 hours of the years around them.
  for (int year = 2026; year <= 2040; ++year) {
    for (unsigned day : {nthSunday(year, 3, 2), nthSunday(year, 11, 1)}) {
      // The second Sunday falls on the 8th to 14th and the first on the 1st to 7th, so the day
      // number alone tells the month.
      unsigned month = day == nthSunday(year, 3, 2) ? 3 : 11;
      for (std::int64_t t = utcOf(year, month, day, 0); t < utcOf(year, month, day, 0) + 86400; t += 900) {
        ASSERT_EQ(zone.offsetAt(t), host.offsetAt(t)) << year << "-" << month << "-" << day << " " << t;
        // Back from the wall clock: the same instant, except for the second of two equal wall times.
        std::int64_t local = t + host.offsetAt(t);
        std::int64_t back = zone.toUtc(local);
        // Autumn example: 06:30 UTC is the second 01:30, and toUtc answers with the first one,
        // 05:30 UTC. That is an hour earlier but shows the same wall time.
        if (back != t) {
          EXPECT_EQ(back, t - kHour) << t;
          EXPECT_EQ(back + host.offsetAt(back), local) << t;
        }
      }
    }
  }
  // Steps of five hours don't divide a day evenly, so the samples move through the hours of the
  // day.
  for (std::int64_t t = utcOf(2026, 1, 1, 0); t < utcOf(2041, 1, 1, 0); t += 5 * kHour) {
    ASSERT_EQ(zone.offsetAt(t), host.offsetAt(t)) << t;
  }
}

TEST(CarriedZoneRules, FooterAloneCarriesTheRules) {
  // A file whose table is empty: every answer comes from its TZ string.
  auto be32 = [](std::uint32_t v) {
    // TZif numbers are stored with the most significant byte first.
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // A 44-byte header: magic and version, 15 unused bytes and six counts. The four zeros include
  // the number of transitions, which leaves the table empty.
  auto header = [&](std::uint32_t types, std::uint32_t chars) {
    return std::string("TZif2") + std::string(15, '\0') + be32(0) + be32(0) + be32(0) + be32(0) + be32(types) +
           be32(chars);
  };
  // One type record of six bytes: the offset of -18000 seconds, a daylight flag and an index into
  // the names. The length given for the two zero bytes is needed, as a plain C string would end at
  // the first.
  std::string type = be32(static_cast<std::uint32_t>(-18000)) + std::string("\0\0", 2) + std::string("EST\0", 4);
  // Version 2 data holds a 32-bit block and then a 64-bit one. Without transitions the two look
  // the same, so the block is simply repeated before the footer.
  std::string data = header(1, 4) + type + header(1, 4) + type + "\nEST5EDT,M3.2.0,M11.1.0\n";
  auto zone = ZoneRules::fromTzif(data);
  ASSERT_TRUE(zone) << zone.error().message();
  HostZone host;
  for (std::int64_t t = utcOf(2026, 1, 1, 0); t < utcOf(2041, 1, 1, 0); t += 3 * kHour + 17) {
    ASSERT_EQ(zone->offsetAt(t), host.offsetAt(t)) << t;
  }
  EXPECT_EQ(zone->toUtc(daysFromCivil(2031, 3, 9) * 86400 + 2 * kHour), utcOf(2031, 3, 9, 6));
}

TEST(CarriedZoneRules, DamagedDataIsRefusedNotTrusted) {
  const std::string good(carriedNewYorkZoneRules());
  // The undamaged data must load first, or the refusals below would prove nothing.
  ASSERT_TRUE(ZoneRules::fromTzif(good));
  struct Case {
    const char* name;
    std::string data;
  };
  std::string version1 = good;
  version1[4] = '\0';
  std::string badMagic = good;
  badMagic[0] = 'X';
  // Starting the search at size - 2 skips the newline that ends the footer and finds the one that
  // opens it.
  std::string noFooter = good.substr(0, good.rfind('\n', good.size() - 2));
  std::string badFooter = good.substr(0, good.rfind('\n', good.size() - 2)) + "\nEST5EDT\n";
  std::string hugeCount = good;
  // The counts start at byte 20 and the type count is the fifth, at 20 + 16 = 36. Its top byte set
  // to 0x7f claims over two billion types.
  hugeCount[44 - 8] = '\x7f';  // the first header's type count
  const Case cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 44)},
      {"version 1", version1},
      {"bad magic", badMagic},
      {"cut in the table", good.substr(0, good.size() / 2)},
      {"no footer", noFooter},
      {"footer without dates", badFooter},
      {"impossible count", hugeCount},
      {"trailing bytes", good + "x"},
  };
  for (const Case& c : cases) EXPECT_FALSE(ZoneRules::fromTzif(c.data)) << c.name;
  // Every cut of the data is refused or read without a fault.
  for (std::size_t n = 0; n < good.size(); n += 7) (void)ZoneRules::fromTzif(good.substr(0, n));
}

TEST(PosixTz, ReadsFooterRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Offsets count westward, so EST5 is UTC-5 and IST-2 is UTC+2. M3.2.0 means month 3, second
  // week, Sunday, and week 5 means the last one. Names in angle brackets may hold digits and
  // signs. Change times may be negative or beyond 24 hours, but 168 is refused. J days start at 1,
  // which is why J0 fails.
  const Case cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", true},
      {"EST5EDT4,M3.2.0/2:00:00,M11.1.0/02", true},
      {"<-03>3", true},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", true},
      {"IST-2IDT,M3.4.4/26,M10.5.0", true},
      {"WGT3WGST,M3.5.0/-2,M10.5.0/-1", true},
      {"CET-1CEST,J60/2,300", true},
      {"UTC0", true},
      {"EST5EDT", false},          // daylight time without dates
      {"ES5", false},              // too short a name
      {"EST", false},              // no offset
      {"EST25", false},            // offset beyond 24 hours
      {"EST5EDT,M13.1.0,M11.1.0", false},
      {"EST5EDT,M3.6.0,M11.1.0", false},
      {"EST5EDT,M3.2.7,M11.1.0", false},
      {"EST5EDT,J0,J365", false},
      {"EST5EDT,M3.2.0/168,M11.1.0", false},
      {"EST5EDT,M3.2.0,M11.1.0,", false},
      {"<EST5", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<bool>(parsePosixTz(c.text)), c.ok) << c.text;
}

// The window opens just after 02:00 Eastern, and the start plus the budget in minutes must end
// before 07:00; both edges are excluded. At 05:59 a budget of 60 ends at 06:59 and fits, while at
// 06:00 it ends at 07:00 and does not. A negative budget moves only the end, so a start before
// 02:00 is still refused. The overflow row would wrap to a huge positive number of seconds if
// multiplied by 60 in 64 bits, and would then wrongly be refused.
TEST(EasternMaintenanceWindow, EdgesOfTheWindow) {
  ZoneRules zone = eastern();
  struct Case {
    const char* name;
    std::int64_t utc;
    std::int64_t budget;
    bool fits;
  };
  // 2027-01-15 is in standard time (UTC-5), 2027-07-15 in daylight time (UTC-4).
  const Case cases[] = {
      {"winter 01:59:59", utcOf(2027, 1, 15, 6, 59, 59), 1, false},
      {"winter 02:00:00", utcOf(2027, 1, 15, 7), 1, false},
      {"winter 02:00:01", utcOf(2027, 1, 15, 7, 0, 1), 60, true},
      {"winter 05:59 budget 60", utcOf(2027, 1, 15, 10, 59), 60, true},
      {"winter 06:00 budget 60", utcOf(2027, 1, 15, 11), 60, false},
      {"winter 06:01 budget 60", utcOf(2027, 1, 15, 11, 1), 60, false},
      {"winter 02:30 budget 240", utcOf(2027, 1, 15, 7, 30), 240, true},
      {"winter 03:00 budget 240", utcOf(2027, 1, 15, 8), 240, false},
      {"winter 06:58:59 budget 1", utcOf(2027, 1, 15, 11, 58, 59), 1, true},
      {"winter 06:59 budget 1", utcOf(2027, 1, 15, 11, 59), 1, false},
      {"winter 23:30", utcOf(2027, 1, 16, 4, 30), 1, false},
      {"winter noon", utcOf(2027, 1, 15, 17), 1, false},
      {"summer 02:00:00", utcOf(2027, 7, 15, 6), 1, false},
      {"summer 05:59 budget 60", utcOf(2027, 7, 15, 9, 59), 60, true},
      {"summer 06:00 budget 60", utcOf(2027, 7, 15, 10), 60, false},
      {"summer, at 05:59 winter time", utcOf(2027, 7, 15, 10, 59), 60, false},
      // The spring day: 02:00 does not exist and opens at 06:00 UTC; 07:00 EDT closes at 11:00 UTC.
      {"spring 06:00:00 UTC", utcOf(2027, 3, 14, 6), 60, false},
      {"spring 06:00:01 UTC", utcOf(2027, 3, 14, 6, 0, 1), 60, true},
      {"spring 05:59 EDT budget 60", utcOf(2027, 3, 14, 9, 59), 60, true},
      {"spring 06:00 EDT budget 60", utcOf(2027, 3, 14, 10), 60, false},
      // The autumn day: 02:00 EST is 07:00 UTC, 07:00 EST is 12:00 UTC.
      {"autumn 01:30 EST (second time)", utcOf(2027, 11, 7, 6, 30), 1, false},
      {"autumn 02:00:00", utcOf(2027, 11, 7, 7), 1, false},
      {"autumn 02:00:01", utcOf(2027, 11, 7, 7, 0, 1), 60, true},
      {"autumn 05:59 budget 60", utcOf(2027, 11, 7, 10, 59), 60, true},
      {"autumn 06:00 budget 60", utcOf(2027, 11, 7, 11), 60, false},
      {"budget beyond a day", utcOf(2027, 1, 15, 8), 1000000000000, false},
      // A record read again may hold any budget: below zero the end only moves earlier, never wraps.
      {"winter 06:30 budget -60", utcOf(2027, 1, 15, 11, 30), -60, true},
      {"winter 05:00 budget whose minutes overflow", utcOf(2027, 1, 15, 10), -290779067895159193, true},
      {"winter 05:00 lowest budget", utcOf(2027, 1, 15, 10), std::numeric_limits<std::int64_t>::min(), true},
      {"winter 01:59:59 lowest budget", utcOf(2027, 1, 15, 6, 59, 59), std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitsEasternMaintenanceWindow(zone, wall(c.utc), c.budget), c.fits) << c.name;
    // The overload without a zone returns a result that can fail, so it is checked before it is
    // read. It has to agree with the one above.
    auto loaded = fitsEasternMaintenanceWindow(wall(c.utc), c.budget);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, c.fits) << c.name;
  }
  // Fractions of a second count on both edges.
  EXPECT_TRUE(fitsEasternMaintenanceWindow(zone, wall(utcOf(2027, 1, 15, 7)) + milliseconds(1), 60));
  // Ends at 06:59:59.999, one millisecond before closing. The line above needs the fraction as
  // well: cut to whole seconds it would be exactly 02:00:00, which is refused.
  EXPECT_TRUE(fitsEasternMaintenanceWindow(zone, wall(utcOf(2027, 1, 15, 10, 59, 59)) + milliseconds(999), 60));
  EXPECT_FALSE(fitsEasternMaintenanceWindow(zone, wall(utcOf(2027, 1, 15, 11)) + milliseconds(1), 60));
}

}  // namespace
}  // namespace velkast
