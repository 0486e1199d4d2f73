#include "update/upgrade_validation.h"

#include <algorithm>

#include "state/agent_state_files.h"
#include "support/version.h"
#include "support/version_rule.h"
#include "update/eastern_window.h"
#include "update/upgrade_build_settings.h"
#include "update/upgrade_patterns.h"

namespace velkast {

namespace {

constexpr std::int64_t kStartedAheadLimit = 60;
constexpr std::int64_t kStartedBehindLimit = 900;
constexpr std::int64_t kOvernightValidity = 129600;
constexpr std::int64_t kSupervisedValidity = 600;
constexpr std::int64_t kShortestBudget = 1;
constexpr std::int64_t kLongestBudget = 240;

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <class List>
bool oneOf(const List& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// now (with its fraction) compared with whole seconds, without overflow at the ends of the range.
bool nowBefore(const utcInstant& now, std::int64_t seconds) { return now.seconds < seconds; }
bool expiresWithin(std::int64_t expiresAt, const utcInstant& now, std::int64_t limit) {
  // expires_at <= now + limit, i.e. expires_at - limit <= now.
  if (expiresAt < 0 || now.seconds > INT64_MAX - limit) return true;
  return utcInstant{expiresAt - limit, 0} <= now;
}

}  // namespace

Result<approvedUpgradeRecord> validateUpgradeRequest(const upgradeRequestInputs& in) {
  auto refuse = [] { return fail(kUpgradeRequestRefused); };
  const utcInstant now = toInstant(in.now);

  // 1-3.
  if (!matchesIdentifierPattern(in.job)) return refuse();
  if (in.record.size() > static_cast<std::size_t>(kUpgradeRecordLimit) ||
      in.approval.size() > static_cast<std::size_t>(kApprovalReceiptLimit) ||
      in.state.size() > static_cast<std::size_t>(kUpgradeStateLimit)) {
    return refuse();
  }
  auto record = decodeApprovedUpgradeRecord(in.record);
  auto approval = decodeUpgradeApproval(in.approval);
  auto state = decodeUpgradeState(in.state);
  if (!record || !approval || !state) return refuse();
  const approvedUpgradeRecord& r = *record;
  const upgradeApproval& a = *approval;
  const upgradeState& s = *state;

  // 4-7.
  if (r.JobID != in.job || r.Work.ID != in.job || r.Work.Action != kUpgradeWorkAction) return refuse();
  if (r.Approval != a) return refuse();
  if (!matchesIdentifierPattern(a.ID)) return refuse();
  if (!matchesDigestPattern(in.setupDigest) || !matchesDigestPattern(in.agentDigest)) return refuse();

  // 8-13: the agent's state.
  if (a.DeviceID.empty() || a.DeviceID != s.Config.DeviceID) return refuse();
  if (s.Config.Token.empty() || !s.Config.Managed) return refuse();
  if (!oneOf(kPermittedHubOrigins, s.Config.Hub)) return refuse();
  if (s.ActiveJob != in.job) return refuse();
  if (!s.ActivePackageInstall) return refuse();
  if (!s.Pending.absentOrNull()) return refuse();

  // 14-19: the release.
  const upgradeRelease& rel = r.Release;
  if (rel.ID != a.PackageID || rel.ID != kUpgradeReleaseID) return refuse();
  if (rel.Version != kProductVersion || rel.Name != kUpgradeReleaseName || rel.Kind != kUpgradeReleaseKind ||
      rel.Restart != kUpgradeReleaseRestart || rel.ManifestProtocol != kUpgradeManifestProtocol) {
    return refuse();
  }
  if (rel.SHA256 != in.setupDigest || a.SHA256 != in.setupDigest || rel.AgentSHA256 != in.agentDigest) return refuse();
  if (rel.SizeBytes != in.setupSize) return refuse();
  if (rel.BudgetMinutes < kShortestBudget || rel.BudgetMinutes > kLongestBudget) return refuse();
  if (r.PreviousVersion == kProductVersion || !checkUpgradeVersion(r.PreviousVersion)) return refuse();

  // 20: started within [now - 15 minutes, now + 60 seconds].
  if (!r.Started) return refuse();
  if (*r.Started > utcInstant{now.seconds + kStartedAheadLimit, now.nanos}) return refuse();
  if (*r.Started < utcInstant{now.seconds - kStartedBehindLimit, now.nanos}) return refuse();

  // 21.
  if (r.Work.Args.size() != 6) return refuse();
  auto args = decodeApprovalArgs(r.Work.Args);
  if (!args || *args != a) return refuse();

  // 22-23.
  if (!nowBefore(now, a.ExpiresAt)) return refuse();
  if (a.Mode == kModeOvernight) {
    auto fits = fitsEasternMaintenanceWindow(in.now, rel.BudgetMinutes);
    if (!fits || !*fits) return refuse();
    if (!expiresWithin(a.ExpiresAt, now, kOvernightValidity)) return refuse();
  } else if (a.Mode == kModeSupervised) {
    if (!expiresWithin(a.ExpiresAt, now, kSupervisedValidity)) return refuse();
  } else {
    return refuse();
  }

  // 24.
  if (!oneOf(kAcceptedPublisherNames, asciiLower(rel.Publisher))) return refuse();
  return record;
}

}  // namespace velkast
