// The approved update's record and approval decoders, and the whole request validation, on the same input.
// Input: a header, then the record, the approval receipt and the agent's state, split by 0x1E bytes. The
// header's lines are the clock (seconds since 1970, an optional fraction), Setup's size, the job, Setup's
// digest and the carried agent's digest.
//
// Checks: no decoder or the validator throws; what a decoder accepts was one JSON object and, encoded
// again, decodes to the same value; the validator answers success or exactly the one refusal; and it
// accepts exactly the requests that a reference written apart from it accepts (std::regex for the
// patterns, a regex RFC 3339 reader on std::chrono, the C library's America/New_York for the window).
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/new_york_reference.h"
#include "state/agent_state_files.h"
#include "update/upgrade_build_settings.h"
#include "update/upgrade_request.h"
#include "update/upgrade_validation.h"

using namespace velkast;
using Json = nlohmann::json;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kDefaultNow = 1800007200;  // 2027-01-15T10:00:00Z, 05:00 in New York

// ---- encoders, for the round trips

std::string rfc3339Of(const utcInstant& t) {
  using namespace std::chrono;
  // Instants outside the four-digit years in UTC are written with the largest offset that brings them in.
  const std::int64_t first = sys_days{year{0} / 1 / 1}.time_since_epoch().count() * kDay;
  const std::int64_t end = sys_days{year{10000} / 1 / 1}.time_since_epoch().count() * kDay;
  const std::int64_t widest = 23 * 3600 + 59 * 60;
  std::int64_t offset = t.seconds < first ? widest : t.seconds >= end ? -widest : 0;
  std::int64_t local = t.seconds + offset;
  std::int64_t dayNumber = local / kDay - (local % kDay < 0);
  std::int64_t inDay = local - dayNumber * kDay;
  year_month_day date{sys_days{days{dayNumber}}};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(inDay / 3600),
                static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60), t.nanos);
  std::string out = text;
  if (offset == 0) return out + "Z";
  return out + (offset > 0 ? "+23:59" : "-23:59");
}

Json encode(const upgradeApproval& a) {
  return {{"approval_id", a.ID}, {"package_id", a.PackageID}, {"device_id", a.DeviceID},
          {"sha256", a.SHA256},  {"mode", a.Mode},            {"expires_at", a.ExpiresAt}};
}

Json encode(const approvedUpgradeRecord& r) {
  Json o = Json::object();
  o["job_id"] = r.JobID;
  o["approval"] = encode(r.Approval);
  const upgradeRelease& rel = r.Release;
  o["release"] = {{"id", rel.ID},
                  {"name", rel.Name},
                  {"version", rel.Version},
                  {"publisher", rel.Publisher},
                  {"sha256", rel.SHA256},
                  {"agent_sha256", rel.AgentSHA256},
                  {"size_bytes", rel.SizeBytes},
                  {"budget_minutes", rel.BudgetMinutes},
                  {"restart", rel.Restart},
                  {"kind", rel.Kind},
                  {"manifest_protocol", rel.ManifestProtocol}};
  o["from_version"] = r.PreviousVersion;
  if (r.Started) o["started"] = rfc3339Of(*r.Started);
  Json args = Json::object();
  for (const auto& [name, raw] : r.Work.Args) args[name] = Json::parse(raw.text);
  o["work"] = {{"id", r.Work.ID}, {"action", r.Work.Action}, {"args", args}};
  return o;
}

template <class T, class Decode>
std::optional<T> roundTrip(std::string_view input, Decode decode, const char* name) {
  std::optional<Result<T>> first;
  try {
    first = decode(input);
  } catch (const std::exception& e) {
    fuzz::broken(std::string(name) + ": the decoder threw: " + e.what());
  }
  if (!*first) {
    fuzz::require(!first->error().message().empty(), std::string(name) + ": a refusal without a message");
    return std::nullopt;
  }
  Json whole = Json::parse(input, nullptr, false);
  fuzz::require(!whole.is_discarded() && whole.is_object(), std::string(name) + ": accepted a non-object");
  std::string again = encode(**first).dump();
  auto second = decode(again);
  fuzz::require(second.has_value(), std::string(name) + ": its own encoding refused: " + again);
  fuzz::require(*second == **first, std::string(name) + ": encoded and decoded to another value: " + again);
  return **first;
}

// ---- the reference

const Json& member(const Json& object, const char* key) {
  static const Json null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}
const Json& nested(const Json& object, const char* key) {
  static const Json empty = Json::object();
  const Json& value = member(object, key);
  return value.is_object() ? value : empty;
}
std::string text(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}
std::int64_t integer(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}
bool boolean(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_boolean() && value.get<bool>();
}

bool identifier(const std::string& s) {
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(s, pattern);
}
bool digest(const std::string& s) {
  static const std::regex pattern("[0-9a-f]{64}");
  return std::regex_match(s, pattern);
}

// A previous version this Setup may replace: three canonical decimal parts below 2^32, older than 23.0.0.
bool olderVersion(const std::string& s) {
  static const std::regex grammar("(0|[1-9][0-9]{0,9})\\.(0|[1-9][0-9]{0,9})\\.(0|[1-9][0-9]{0,9})");
  std::smatch m;
  if (!std::regex_match(s, m, grammar)) return false;
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = std::stoull(m[i + 1].str());
    if (parts[i] > 0xFFFFFFFFull) return false;
  }
  return std::tuple{parts[0], parts[1], parts[2]} < std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{23, 0, 0};
}

// RFC 3339 by regex and the standard calendar; seconds and nanoseconds since 1970 UTC.
std::optional<std::pair<std::int64_t, std::int64_t>> referenceTime(const std::string& s) {
  using namespace std::chrono;
  static const std::regex grammar(
      "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\\.([0-9]{1,9}))?(Z|([+-])([0-9]{2}):([0-9]{2}))");
  std::smatch m;
  if (!std::regex_match(s, m, grammar)) return std::nullopt;
  auto n = [&](int i) { return std::stoll(m[i].str()); };
  year_month_day date{year{static_cast<int>(n(1))}, month{static_cast<unsigned>(n(2))}, day{static_cast<unsigned>(n(3))}};
  if (!date.ok() || n(4) > 23 || n(5) > 59 || n(6) > 59) return std::nullopt;
  std::int64_t nanos = 0;
  if (m[8].matched) {
    std::string digits = m[8].str();
    digits.resize(9, '0');
    nanos = std::stoll(digits);
  }
  std::int64_t offset = 0;
  if (m[9].str() != "Z") {
    if (n(11) > 23 || n(12) > 59) return std::nullopt;
    offset = (n(11) * 3600 + n(12) * 60) * (m[10].str() == "-" ? -1 : 1);
  }
  std::int64_t seconds = sys_days{date}.time_since_epoch().count() * kDay + n(4) * 3600 + n(5) * 60 + n(6) - offset;
  return std::pair{seconds, nanos};
}

struct Inputs {
  std::string job, setupDigest, agentDigest;
  std::int64_t setupSize = 0;
  std::int64_t nowSeconds = kDefaultNow;
  std::int64_t nowNanos = 0;
  std::string record, approval, state;
};

// Whether a request whose three files decoded passes every rule, reading the files with nlohmann alone.
bool referenceAccepts(const Inputs& in, const Json& record, const Json& approval, const Json& state) {
  if (!identifier(in.job)) return false;
  if (in.record.size() > 65536 || in.approval.size() > 8192 || in.state.size() > 2097152) return false;

  const Json& work = nested(record, "work");
  if (text(record, "job_id") != in.job || text(work, "id") != in.job ||
      text(work, "action") != "install_approved_package") {
    return false;
  }
  static const char* const textMembers[] = {"approval_id", "package_id", "device_id", "sha256", "mode"};
  const Json& copy = nested(record, "approval");
  for (const char* key : textMembers)
    if (text(copy, key) != text(approval, key)) return false;
  if (integer(copy, "expires_at") != integer(approval, "expires_at")) return false;
  if (!identifier(text(approval, "approval_id"))) return false;
  if (!digest(in.setupDigest) || !digest(in.agentDigest)) return false;

  const Json& config = nested(state, "config");
  const std::string device = text(approval, "device_id");
  if (device.empty() || device != text(config, "device_id")) return false;
  if (text(config, "protected_token").empty() || !boolean(config, "managed_service")) return false;
  bool knownHub = false;
  for (std::string_view origin : kPermittedHubOrigins) knownHub |= text(config, "hub") == origin;
  if (!knownHub) return false;
  if (text(state, "active_job") != in.job || !boolean(state, "active_package_install")) return false;
  if (!member(state, "pending").is_null()) return false;

  const Json& release = nested(record, "release");
  if (text(release, "id") != "velkast-host-23.0.0" || text(approval, "package_id") != "velkast-host-23.0.0") return false;
  if (text(release, "version") != "23.0.0" || text(release, "name") != "Velkast QEL" || text(release, "kind") != "host" ||
      text(release, "restart") != "agent-only" || integer(release, "manifest_protocol") != 1) {
    return false;
  }
  if (text(release, "sha256") != in.setupDigest || text(approval, "sha256") != in.setupDigest ||
      text(release, "agent_sha256") != in.agentDigest) {
    return false;
  }
  if (integer(release, "size_bytes") != in.setupSize) return false;
  const std::int64_t budget = integer(release, "budget_minutes");
  if (budget < 1 || budget > 240) return false;
  if (!olderVersion(text(record, "from_version"))) return false;

  auto started = referenceTime(text(record, "started"));
  if (!started) return false;
  auto instant = [](std::int64_t s, std::int64_t n) { return static_cast<__int128>(s) * 1000000000 + n; };
  const __int128 now = instant(in.nowSeconds, in.nowNanos);
  const __int128 at = instant(started->first, started->second);
  if (at > now + instant(60, 0) || at < now - instant(900, 0)) return false;

  const Json& args = member(work, "args");
  if (!args.is_object() || args.size() != 6) return false;
  for (const char* key : textMembers) {
    if (!member(args, key).is_string() || member(args, key).get<std::string>() != text(approval, key)) return false;
  }
  if (!member(args, "expires_at").is_number_integer() || integer(args, "expires_at") != integer(approval, "expires_at"))
    return false;

  const std::int64_t expires = integer(approval, "expires_at");
  if (!(in.nowSeconds < expires)) return false;
  const std::string mode = text(approval, "mode");
  if (mode == "overnight") {
    if (!fuzz::referenceWindow(in.nowSeconds, in.nowNanos != 0, budget)) return false;
    if (static_cast<__int128>(expires) > static_cast<__int128>(in.nowSeconds) + 129600) return false;
  } else if (mode == "supervised") {
    if (static_cast<__int128>(expires) > static_cast<__int128>(in.nowSeconds) + 600) return false;
  } else {
    return false;
  }

  std::string publisher = text(release, "publisher");
  for (char& c : publisher)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  for (std::string_view name : kAcceptedPublisherNames)
    if (publisher == name) return true;
  return false;
}

// ---- the input

std::optional<std::int64_t> number(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Nothing when the clock is not a time of the compared years, 1970 to 2099.
std::optional<Inputs> read(std::string_view input) {
  auto sections = split(input, '\x1e');
  sections.resize(4);
  auto lines = split(sections[0], '\n');
  lines.resize(5);
  Inputs in;
  if (!lines[0].empty()) {
    std::string_view whole = lines[0], fraction;
    if (std::size_t dot = whole.find('.'); dot != std::string_view::npos) {
      fraction = whole.substr(dot + 1);
      whole = whole.substr(0, dot);
    }
    auto seconds = number(whole);
    if (!seconds || *seconds < fuzz::kFirstCompared || *seconds >= fuzz::kEndCompared) return std::nullopt;
    in.nowSeconds = *seconds;
    if (!fraction.empty()) {
      std::string digits(fraction.substr(0, 9));
      digits.resize(9, '0');
      auto nanos = number(digits);
      if (!nanos || *nanos < 0) return std::nullopt;
      in.nowNanos = *nanos;
    }
  }
  in.setupSize = number(lines[1]).value_or(0);
  in.job = lines[2];
  in.setupDigest = lines[3];
  in.agentDigest = lines[4];
  in.record = sections[1];
  in.approval = sections[2];
  in.state = sections[3];
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::useNewYorkZone();
  if (fuzz::hostOffset(kDefaultNow) != -5 * 3600) fuzz::broken("the host has no America/New_York zone data");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = read(fuzz::bytes(data, size));
  if (!parsed) return -1;
  const Inputs& in = *parsed;

  // The decoders on their own.
  auto record = roundTrip<approvedUpgradeRecord>(in.record, decodeApprovedUpgradeRecord, "record");
  auto approval = roundTrip<upgradeApproval>(in.approval, decodeUpgradeApproval, "approval");
  if (record) {
    // work.args read as an approval is the args object read as an approval receipt.
    const Json whole = Json::parse(in.record);
    const Json& args = member(nested(whole, "work"), "args");
    auto viaArgs = decodeApprovalArgs(record->Work.Args);
    auto direct = decodeUpgradeApproval(args.is_object() ? args.dump() : std::string("{}"));
    fuzz::require(viaArgs.has_value() == direct.has_value() && (!direct || *viaArgs == *direct),
                  "work.args read as an approval differ from the args object read alone");
  }

  // The whole request.
  const platform::WallTime now{std::chrono::seconds(in.nowSeconds) + std::chrono::nanoseconds(in.nowNanos)};
  std::optional<Result<approvedUpgradeRecord>> verdict;
  try {
    verdict = validateUpgradeRequest(in.job, in.record, in.approval, in.setupSize, in.state, in.setupDigest,
                                     in.agentDigest, now);
  } catch (const std::exception& e) {
    fuzz::broken(std::string("the validator threw: ") + e.what());
  }
  if (!*verdict) {
    fuzz::require(verdict->error().message() == kUpgradeRequestRefused,
                  "a refusal with another message: " + verdict->error().message());
  }

  bool expected = false;
  if (record && approval && decodeUpgradeState(in.state)) {
    expected = referenceAccepts(in, Json::parse(in.record), Json::parse(in.approval), Json::parse(in.state));
  }
  fuzz::require(verdict->has_value() == expected,
                std::string("the validator ") + (expected ? "refused" : "accepted") + " a request the reference " +
                    (expected ? "accepts" : "refuses"));
  if (*verdict) fuzz::require(**verdict == *record, "the accepted record is not the decoded record");
  return 0;
}
