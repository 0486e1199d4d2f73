#include "support/time_format.h"

#include "support/text.h"

namespace velkast {

namespace {
struct Civil { int year; unsigned month, day, hour, minute, second; };

Civil civil(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}
}  // namespace

std::string logTimestamp(std::chrono::system_clock::time_point t) {
  Civil c = civil(t);
  return format("%04d/%02u/%02u %02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  Civil c = civil(t);
  return format("%04d-%02u-%02uT%02u:%02u:%02uZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace velkast
