#include "support/posix_tz.h"

namespace velkast {

namespace {

constexpr std::int64_t kDay = 86400;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // A run of up to `maxDigits` digits; nothing when there is none.
  std::optional<int> number(int maxDigits) {
    int value = 0, digits = 0;
    while (!done() && peek() >= '0' && peek() <= '9' && digits < maxDigits) {
      value = value * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }
  // A zone abbreviation: three or more letters, or <...> of letters, digits, '+' and '-'.
  bool name() {
    std::size_t start = pos_;
    if (take('<')) {
      while (!done() && peek() != '>') {
        char c = peek();
        bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
        if (!fits) return false;
        ++pos_;
      }
      std::size_t length = pos_ - start - 1;
      return take('>') && length >= 3;
    }
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos_;
    return pos_ - start >= 3;
  }
  // [+|-]hh[:mm[:ss]], hours up to `maxHours`, in seconds.
  std::optional<std::int32_t> signedTime(int maxHours) {
    int sign = 1;
    if (take('-')) sign = -1;
    else take('+');
    auto hours = number(3);
    if (!hours || *hours > maxHours) return std::nullopt;
    std::int32_t seconds = *hours * 3600;
    if (take(':')) {
      auto minutes = number(2);
      if (!minutes || *minutes > 59) return std::nullopt;
      seconds += *minutes * 60;
      if (take(':')) {
        auto secs = number(2);
        if (!secs || *secs > 59) return std::nullopt;
        seconds += *secs;
      }
    }
    return sign * seconds;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<posixTzDate> date(Cursor& c) {
  posixTzDate d;
  if (c.take('J')) {
    d.kind = posixTzDate::Kind::Julian1;
    auto n = c.number(3);
    if (!n || *n < 1 || *n > 365) return std::nullopt;
    d.day = *n;
  } else if (c.take('M')) {
    d.kind = posixTzDate::Kind::MonthWeekDay;
    auto m = c.number(2);
    if (!m || *m < 1 || *m > 12 || !c.take('.')) return std::nullopt;
    auto w = c.number(1);
    if (!w || *w < 1 || *w > 5 || !c.take('.')) return std::nullopt;
    auto wd = c.number(1);
    if (!wd || *wd > 6) return std::nullopt;
    d.month = *m;
    d.week = *w;
    d.day = *wd;
  } else {
    d.kind = posixTzDate::Kind::Julian0;
    auto n = c.number(3);
    if (!n || *n > 365) return std::nullopt;
    d.day = *n;
  }
  if (c.take('/')) {
    auto t = c.signedTime(167);
    if (!t) return std::nullopt;
    d.time = *t;
  }
  return d;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Local midnight of the rule's day in `year`, as seconds since 1970 on the local clock.
std::int64_t dayStart(const posixTzDate& d, std::int64_t year) {
  std::int64_t jan1 = daysFromCivil(year, 1, 1);
  switch (d.kind) {
    case posixTzDate::Kind::Julian1: {
      // Day 60 is always March 1: February 29 is never counted.
      std::int64_t index = d.day - 1;
      if (isLeap(year) && d.day >= 60) ++index;
      return (jan1 + index) * kDay;
    }
    case posixTzDate::Kind::Julian0:
      return (jan1 + d.day) * kDay;
    case posixTzDate::Kind::MonthWeekDay: {
      std::int64_t first = daysFromCivil(year, static_cast<unsigned>(d.month), 1);
      int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
      std::int64_t day = first + (d.day - firstWeekday + 7) % 7 + 7 * (d.week - 1);
      unsigned nextMonth = d.month == 12 ? 1 : static_cast<unsigned>(d.month) + 1;
      std::int64_t monthEnd = daysFromCivil(d.month == 12 ? year + 1 : year, nextMonth, 1);
      while (day >= monthEnd) day -= 7;  // week 5 means the last such weekday
      return day * kDay;
    }
  }
  return 0;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

Result<posixTzRule> parsePosixTz(std::string_view text) {
  Cursor c(text);
  posixTzRule rule;
  auto refuse = [&] { return fail("invalid POSIX TZ rule \"" + std::string(text) + "\""); };
  if (!c.name()) return refuse();
  auto standard = c.signedTime(24);
  if (!standard) return refuse();
  rule.standardOffset = -*standard;
  if (c.done()) return rule;
  if (!c.name()) return refuse();
  rule.hasDaylight = true;
  rule.daylightOffset = rule.standardOffset + 3600;
  if (c.peek() != ',') {
    auto daylight = c.signedTime(24);
    if (!daylight) return refuse();
    rule.daylightOffset = -*daylight;
  }
  if (!c.take(',')) return refuse();
  auto start = date(c);
  if (!start || !c.take(',')) return refuse();
  auto end = date(c);
  if (!end || !c.done()) return refuse();
  rule.start = *start;
  rule.end = *end;
  return rule;
}

std::int32_t posixTzOffsetAt(const posixTzRule& rule, std::int64_t utc) {
  if (!rule.hasDaylight) return rule.standardOffset;
  std::int64_t year;
  unsigned month, day;
  std::int64_t localDays = (utc + rule.standardOffset) / kDay - ((utc + rule.standardOffset) % kDay < 0);
  civilFromDays(localDays, year, month, day);
  // The changes of this year, as instants: the start is given in standard time, the end in daylight time.
  std::int64_t start = dayStart(rule.start, year) + rule.start.time - rule.standardOffset;
  std::int64_t end = dayStart(rule.end, year) + rule.end.time - rule.daylightOffset;
  bool daylight = start <= end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return daylight ? rule.daylightOffset : rule.standardOffset;
}

}  // namespace velkast
