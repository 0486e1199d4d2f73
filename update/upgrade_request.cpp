#include "update/upgrade_request.h"

#include <nlohmann/json.hpp>

namespace velkast {

namespace {

// The zero time of the service's records: 0001-01-01T00:00:00Z.
constexpr std::int64_t kZeroTimeSeconds = -62135596800;

void readApproval(json::ObjectReader& r, upgradeApproval& a) {
  r.text("approval_id", a.ID);
  r.text("package_id", a.PackageID);
  r.text("device_id", a.DeviceID);
  r.text("sha256", a.SHA256);
  r.text("mode", a.Mode);
  r.integer("expires_at", a.ExpiresAt);
}

}  // namespace

Result<upgradeApproval> decodeUpgradeApproval(std::string_view bytes) {
  return json::decodeObject<upgradeApproval>(bytes, readApproval);
}

Result<approvedUpgradeRecord> decodeApprovedUpgradeRecord(std::string_view bytes) {
  bool badStarted = false;
  auto decoded = json::decodeObject<approvedUpgradeRecord>(bytes, [&](json::ObjectReader& r, approvedUpgradeRecord& u) {
    r.text("job_id", u.JobID);
    json::ObjectReader approval = r.object("approval");
    readApproval(approval, u.Approval);
    json::ObjectReader release = r.object("release");
    release.text("id", u.Release.ID);
    release.text("name", u.Release.Name);
    release.text("version", u.Release.Version);
    release.text("publisher", u.Release.Publisher);
    release.text("sha256", u.Release.SHA256);
    release.text("agent_sha256", u.Release.AgentSHA256);
    release.integer("size_bytes", u.Release.SizeBytes);
    release.integer("budget_minutes", u.Release.BudgetMinutes);
    release.text("restart", u.Release.Restart);
    release.text("kind", u.Release.Kind);
    release.integer("manifest_protocol", u.Release.ManifestProtocol);
    r.text("from_version", u.PreviousVersion);
    std::optional<std::string> started;
    r.optionalText("started", started);
    if (started) {
      u.Started = parseRfc3339(*started);
      if (!u.Started) badStarted = true;
      else if (u.Started->seconds == kZeroTimeSeconds && u.Started->nanos == 0) u.Started.reset();
    }
    json::ObjectReader work = r.object("work");
    work.text("id", u.Work.ID);
    work.text("action", u.Work.Action);
    work.rawMembers("args", u.Work.Args);
  });
  if (!decoded) return decoded;
  if (badStarted) return fail("JSON member started is not an RFC 3339 date-time");
  return decoded;
}

Result<upgradeApproval> decodeApprovalArgs(const std::map<std::string, json::rawJson>& args) {
  // The members were kept as compact JSON text; put them back into one object and read it as an approval.
  std::string object = "{";
  for (const auto& [name, value] : args) {
    if (object.size() > 1) object += ',';
    object += nlohmann::json(name).dump();
    object += ':';
    object += value.text;
  }
  object += '}';
  return decodeUpgradeApproval(object);
}

}  // namespace velkast
