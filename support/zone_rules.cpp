#include "support/zone_rules.h"

#include <algorithm>
#include <array>

namespace velkast {

namespace {

constexpr std::size_t kHeaderSize = 44;
constexpr std::int64_t kDay = 86400;

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool has(std::size_t n) const { return pos_ <= data_.size() && data_.size() - pos_ >= n; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data_[pos_++]);
    return v;
  }
  std::int64_t i64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(data_[pos_++]);
    return static_cast<std::int64_t>(v);
  }
  std::uint8_t u8() { return static_cast<unsigned char>(data_[pos_++]); }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view rest() const { return data_.substr(pos_); }
  std::string_view take(std::size_t n) {
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

struct Counts {
  std::uint64_t isut, isstd, leap, time, type, chars;
};

// The header's six counts, after the magic and version.
std::optional<Counts> header(Bytes& in, char& version) {
  if (!in.has(kHeaderSize) || in.take(4) != "TZif") return std::nullopt;
  version = static_cast<char>(in.u8());
  in.skip(15);
  Counts c{in.u32(), in.u32(), in.u32(), in.u32(), in.u32(), in.u32()};
  if (c.type == 0 || c.chars == 0) return std::nullopt;
  if (c.isut != 0 && c.isut != c.type) return std::nullopt;
  if (c.isstd != 0 && c.isstd != c.type) return std::nullopt;
  return c;
}

std::uint64_t blockSize(const Counts& c, std::uint64_t timeSize) {
  return c.time * timeSize + c.time + c.type * 6 + c.chars + c.leap * (timeSize + 4) + c.isstd + c.isut;
}

}  // namespace

Result<ZoneRules> ZoneRules::fromTzif(std::string_view data) {
  auto refuse = [](const char* why) { return fail(std::string("invalid time zone rules: ") + why); };
  Bytes in(data);
  char version = 0;
  auto v1 = header(in, version);
  if (!v1) return refuse("bad header");
  if (version < '2') return refuse("version 1 data has no 64-bit table");
  std::uint64_t v1Size = blockSize(*v1, 4);
  if (!in.has(v1Size)) return refuse("truncated");
  in.skip(v1Size);
  auto c = header(in, version);
  if (!c) return refuse("bad second header");
  if (!in.has(blockSize(*c, 8))) return refuse("truncated");
  if (c->type > 256) return refuse("too many types");

  ZoneRules rules;
  rules.transitions_.reserve(c->time);
  for (std::uint64_t i = 0; i < c->time; ++i) {
    std::int64_t t = in.i64();
    if (!rules.transitions_.empty() && t <= rules.transitions_.back()) return refuse("transitions out of order");
    rules.transitions_.push_back(t);
  }
  for (std::uint64_t i = 0; i < c->time; ++i) {
    std::uint8_t type = in.u8();
    if (type >= c->type) return refuse("transition names a missing type");
    rules.transitionType_.push_back(type);
  }
  for (std::uint64_t i = 0; i < c->type; ++i) {
    std::int32_t offset = static_cast<std::int32_t>(in.u32());
    std::uint8_t isDst = in.u8();
    std::uint8_t abbreviation = in.u8();
    // -2^31 is not allowed; real offsets lie well within a day.
    if (offset <= -kDay || offset >= kDay || isDst > 1 || abbreviation >= c->chars) return refuse("bad type");
    rules.typeOffset_.push_back(offset);
  }
  in.skip(c->chars + c->leap * 12 + c->isstd + c->isut);

  // The footer: a line feed, the TZ string, a line feed.
  std::string_view rest = in.rest();
  if (rest.size() < 2 || rest.front() != '\n') return refuse("missing footer");
  std::size_t close = rest.find('\n', 1);
  if (close == std::string_view::npos || close + 1 != rest.size()) return refuse("bad footer");
  std::string_view tz = rest.substr(1, close - 1);
  if (!tz.empty()) {
    auto footer = parsePosixTz(tz);
    if (!footer) return fail(Error::wrap("invalid time zone rules", footer.error()));
    rules.footer_ = *footer;
  }
  return rules;
}

std::int32_t ZoneRules::offsetAt(std::int64_t utc) const {
  if (transitions_.empty() || utc < transitions_.front()) {
    if (transitions_.empty() && footer_) return posixTzOffsetAt(*footer_, utc);
    return typeOffset_.front();
  }
  if (utc >= transitions_.back() && footer_) return posixTzOffsetAt(*footer_, utc);
  auto after = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
  return typeOffset_[transitionType_[static_cast<std::size_t>(after - transitions_.begin()) - 1]];
}

std::int64_t ZoneRules::toUtc(std::int64_t local) const {
  // Offsets stay within a day, so the offsets a day either side are those before and after any change
  // that touches this wall time.
  std::int32_t before = offsetAt(local - kDay);
  std::int32_t after = offsetAt(local + kDay);
  std::array<std::int64_t, 2> candidates{local - before, local - after};
  std::sort(candidates.begin(), candidates.end());
  for (std::int64_t t : candidates) {
    if (t + offsetAt(t) == local) return t;
  }
  return local - after;
}

}  // namespace velkast
