#include "harness/approved_update_side.h"

#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "harness/scoped_variable.h"
#include "harness/wine_paths.h"
#include "platform/security_model/acl_rules.h"
#include "platform/security.h"
#include "platform/security_model/sddl.h"
#include "platform/system_info.h"
#include "platform/wine_harness/harness_children.h"
#include "platform/wine_harness/harness_process.h"
#include "platform/wine_harness/security_answers.h"
#include "platform/wine_harness/security_store.h"
#include "support/sha256.h"
#include "support/version.h"
#include "support/win_path.h"
#include "update/upgrade_receipt.h"
#include "update/upgrade_validation.h"

namespace velkast::winetest {

namespace {

constexpr const char* kAdminOnlyFolder = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// A folder as the service creates it.
void folderAsService(const std::string& path) {
  CreateDirectoryW(wide(path).c_str(), nullptr);
  ASSERT_TRUE(wineharness::keepSecurity(path, *secmodel::securityFromSddl(kAdminOnlyFolder)));
}

// A file as the service writes it: owned by SYSTEM, with what it inherits from its folder.
void fileAsService(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(writeWholeFile(path, bytes)) << path;
  auto folder = wineharness::securityAnswer(parentPath(path));
  ASSERT_TRUE(folder);
  platform::SecurityInfo security;
  security.owner = platform::sid::kSystem;
  security.dacl = secmodel::inheritedDacl(folder->dacl, false, platform::sid::kSystem);
  ASSERT_TRUE(wineharness::keepSecurity(path, security));
}

}  // namespace

ServiceSide plannedUpdate(const std::string& job, platform::WallTime now, const std::string& mode) {
  ServiceSide side;
  side.plan.job = job;
  side.plan.dataDir = places().dataDir;
  side.plan.setupBytes = readWholeFile(builtProgram("VELKAST_WINE_HARNESS_EXE")).value_or("");
  side.plan.agentDigest = fileSha(builtProgram("VELKAST_AGENT_EXE"));
  side.plan.mode = mode;
  // A supervised approval lasts at most ten minutes; an overnight one at most 36 hours.
  side.plan.expiresAfter = mode == kModeSupervised ? std::chrono::seconds(540) : std::chrono::seconds(8 * 3600);
  side.files = sim::approvedUpdateFiles(side.plan, now);
  side.folder = joinPath(places().dataDir, {"host-upgrade-" + job});
  side.setupPath = joinPath(side.folder, {"Setup.exe"});
  side.receipt = joinPath(side.folder, {kUpgradeReceiptName});
  side.asked = joinPath(scratchFolder("update-" + job), {"signature-asked.txt"});
  return side;
}

void placeUpdate(const ServiceSide& side) {
  const std::string& data = side.plan.dataDir;
  removeTree(side.folder);
  ASSERT_TRUE(wineharness::forgetSecurity(side.folder));
  folderAsService(side.folder);
  folderAsService(joinPath(data, {"InstallReceipts"}));
  fileAsService(side.setupPath, side.plan.setupBytes);
  fileAsService(joinPath(data, {"host-upgrade-attempt.json"}), side.files.record.dump());
  fileAsService(joinPath(data, {"InstallReceipts", side.plan.approvalId + ".json"}), side.files.approval.dump());
  fileAsService(joinPath(data, {"agent-state.json"}), sim::markedAgentState(stateText(), side.files.state));
}

SetupRun runUpdate(const ServiceSide& side, const std::string& signatureAnswer) {
  ScopedVariable job(kUpgradeJobVariable, side.plan.job);
  ScopedVariable user(wineharness::kTokenUserVariable, std::string(platform::sid::kSystem));
  ScopedVariable powershell(wineharness::kPowerShellStandInVariable, builtProgram("VELKAST_WINE_SIGNATURE_ANSWER"));
  ScopedVariable record("VELKAST_WINE_SIGNATURE_RECORD", side.asked);
  ScopedVariable answer("VELKAST_WINE_SIGNATURE_EXIT", signatureAnswer);
  return runSetup({"-silent"}, side.setupPath);
}

std::string expectedReceipt(const ServiceSide& side, bool committed) {
  return R"({"job_id":")" + side.plan.job + R"(","version":"23.0.0","sha256":")" +
         sha256Hex(side.plan.setupBytes) + R"(","committed":)" + (committed ? "true" : "false") + "}";
}

}  // namespace velkast::winetest
