#include "platform/sim/service_update_twin.h"

#include "platform/security.h"
#include "platform/sim/child_processes.h"
#include "platform/sim/machine.h"
#include "support/sha256.h"
#include "support/time_format.h"
#include "support/version.h"
#include "support/win_path.h"
#include "update/upgrade_build_settings.h"

namespace velkast::sim {

namespace {

using nlohmann::ordered_json;

constexpr const char* kAdminOnlyFolder = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

void writeAsSystem(SimMachine& m, const std::string& path, const std::string& content) {
  std::string previous = m.files.creatorOwner;
  m.files.creatorOwner = platform::sid::kSystem;
  if (m.files.exists(path)) {
    m.files.node(path)->data = std::make_shared<std::string>(content);
  } else {
    m.files.addFile(path, content);
  }
  m.files.creatorOwner = previous;
}

void folderAsSystem(SimMachine& m, const std::string& path) {
  if (!m.files.exists(path)) m.files.addFolder(path, kAdminOnlyFolder);
}

ordered_json approvalJson(const ApprovedUpdatePlan& plan, const std::string& setupDigest, std::int64_t expiresAt) {
  return ordered_json{{"approval_id", plan.approvalId}, {"package_id", "velkast-host-23.0.0"},
                      {"device_id", plan.deviceId},     {"sha256", setupDigest},
                      {"mode", plan.mode},              {"expires_at", expiresAt}};
}

}  // namespace

ApprovedUpdateFiles approvedUpdateFiles(const ApprovedUpdatePlan& plan, platform::WallTime now) {
  using namespace std::chrono;
  const std::string setupDigest = sha256Hex(plan.setupBytes);
  const std::string agentDigest = plan.agentDigest.empty() ? std::string(64, 'a') : plan.agentDigest;
  const std::int64_t expiresAt = floor<seconds>(now + plan.expiresAfter).time_since_epoch().count();
  ordered_json approval = approvalJson(plan, setupDigest, expiresAt);

  ApprovedUpdateFiles files;
  files.approval = approval;
  files.record = ordered_json{
      {"job_id", plan.job},
      {"approval", approval},
      {"release",
       {{"id", "velkast-host-23.0.0"},
        {"name", "Velkast QEL"},
        {"version", kProductVersion},
        {"publisher", plan.publisher},
        {"sha256", setupDigest},
        {"agent_sha256", agentDigest},
        {"size_bytes", plan.setupBytes.size()},
        {"budget_minutes", plan.budgetMinutes},
        {"restart", "agent-only"},
        {"kind", "host"},
        {"manifest_protocol", 1}}},
      {"from_version", plan.fromVersion},
      {"started", rfc3339(floor<seconds>(now) - plan.startedBefore)},
      {"work", {{"id", plan.job}, {"action", "install_approved_package"}, {"args", approval}}},
  };
  files.state = ordered_json{
      {"active_job", plan.job},
      {"active_package_install", true},
      {"pending", nullptr},
      {"config",
       {{"hub", plan.hub.empty() ? std::string(kPermittedHubOrigins[0]) : plan.hub},
        {"device_id", plan.deviceId},
        {"protected_token", "protected:" + std::string(32, 'c')},
        {"managed_service", true}}},
  };
  return files;
}

PreparedUpdate prepareApprovedUpdate(SimMachine& m, const ApprovedUpdatePlan& plan) {
  return prepareApprovedUpdate(m, plan, approvedUpdateFiles(plan, m.clock.now()));
}

PreparedUpdate prepareApprovedUpdate(SimMachine& m, const ApprovedUpdatePlan& plan, const ApprovedUpdateFiles& files) {
  PreparedUpdate p;
  p.folder = joinPath(plan.dataDir, {"host-upgrade-" + plan.job});
  p.setupPath = joinPath(p.folder, {"Setup.exe"});
  p.recordPath = joinPath(plan.dataDir, {"host-upgrade-attempt.json"});
  p.approvalPath = joinPath(plan.dataDir, {"InstallReceipts", plan.approvalId + ".json"});
  p.statePath = joinPath(plan.dataDir, {"agent-state.json"});
  p.powershellPath = joinPath(m.system.system32, {"WindowsPowerShell", "v1.0", "powershell.exe"});

  folderAsSystem(m, parentPath(plan.dataDir));
  folderAsSystem(m, plan.dataDir);
  folderAsSystem(m, p.folder);
  folderAsSystem(m, joinPath(plan.dataDir, {"InstallReceipts"}));
  writeAsSystem(m, p.setupPath, plan.setupBytes);
  writeAsSystem(m, p.recordPath, files.record.dump());
  writeAsSystem(m, p.approvalPath, files.approval.dump());

  // The service marks the job in its own state; whatever else the state holds stays.
  ordered_json state = ordered_json::object();
  if (m.files.exists(p.statePath)) {
    state = ordered_json::parse(m.files.content(p.statePath), nullptr, false);
    if (!state.is_object()) state = ordered_json::object();
  }
  for (const auto& [key, value] : files.state.items()) {
    if (key == "config" && value.is_object() && state.contains("config") && state["config"].is_object()) {
      for (const auto& [inner, item] : value.items()) state["config"][inner] = item;
    } else {
      state[key] = value;
    }
  }
  writeAsSystem(m, p.statePath, state.dump());

  // The system's PowerShell, as far as the signature check sees it: an exit code and a run time.
  folderAsSystem(m, joinPath(m.system.system32, {"WindowsPowerShell"}));
  folderAsSystem(m, joinPath(m.system.system32, {"WindowsPowerShell", "v1.0"}));
  if (!m.files.exists(p.powershellPath)) writeAsSystem(m, p.powershellPath, "MZ powershell");
  ChildScript answer;
  answer.exitCode = plan.powershellExitCode;
  answer.runTime = std::chrono::seconds(3);
  answer.neverEnds = plan.powershellHangs;
  m.children().setProgram(p.powershellPath, answer);

  // The service starts Setup from the transaction folder, as LocalSystem, with the job.
  m.process.exePath = p.setupPath;
  m.process.args = {p.setupPath, "-silent"};
  m.process.userSid = platform::sid::kSystem;
  m.process.environment["VELKAST_HOST_UPGRADE_JOB"] = plan.job;
  return p;
}

}  // namespace velkast::sim
