#include "update/origin_checks.h"

#include "core/file_io.h"
#include "core/path_security.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/process.h"
#include "state/agent_state_files.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/win_path.h"
#include "update/signature_check.h"
#include "update/upgrade_checks.h"
#include "update/upgrade_patterns.h"
#include "update/upgrade_validation.h"

namespace velkast {

namespace {

constexpr const char* kLocalSystemSid = "S-1-5-18";

// The signature check on a temporary Agent.exe: created new (an existing one is left alone), written,
// flushed and closed, checked, and deleted again on every way out, an unexpected fault included. Every
// failure is listed; a deletion that fails is one of them, as the copy would block every retry of the job.
Status verifyWithTemporaryAgent(const std::string& setupPath, const std::string& path, std::string_view bytes,
                                const std::string& publisher) {
  namespace f = platform::file;
  auto created = openFile(path, platform::OpenSpec{f::kGenericWrite, 0, f::kCreateNew, f::kAttributeNormal});
  if (!created) return fail(created.error());
  TemporaryFile copy(path);  // this run's own file from here; deleted after its handle is closed
  std::vector<Error> failures =
      writeFlushClose(std::move(*created), path, bytes, AfterFailedWrite::StillFlush).failures(path);
  if (failures.empty()) {
    if (Status verified = verifyUpgradeSignatures(setupPath, path, publisher); !verified)
      failures.push_back(verified.error());
  }
  if (auto removed = copy.remove(); !removed) failures.push_back(fileError("delete", path, removed.error()));
  if (failures.empty()) return ok();
  return fail(joinErrors(failures));
}

}  // namespace

std::string upgradeTransactionFolder(const std::string& dataDir, const std::string& job) {
  return joinPath(dataDir, {kUpgradeFolderPrefix + job});
}

bool runsFromTransactionFolder(const std::string& ownPath, const std::string& dataDir, const std::string& job) {
  return equalFold(cleanPath(ownPath), joinPath(upgradeTransactionFolder(dataDir, job), {"Setup.exe"}));
}

Status validateApprovedServiceUpgrade(const setupSession& session, std::string_view agentBytes) {
  const std::string& job = session.upgradeJob;
  if (job.empty()) return ok();
  if (!matchesIdentifierPattern(job)) return fail("Invalid update transaction identifier.");

  platform::Process& process = *platform::os().process;
  auto sid = process.tokenUserSid();
  if (!sid || *sid != kLocalSystemSid) return fail("An automatic host update must originate in the installed SYSTEM service.");

  if (!session.ownImage) return fail("Setup's own executable was not opened.");
  const std::string& own = session.ownImage->path();
  const std::string folder = upgradeTransactionFolder(session.dataDir, job);
  if (!runsFromTransactionFolder(own, session.dataDir, job))
    return fail("The updater is outside its protected transaction directory.");

  for (const std::string& path : {session.dataDir, folder, own}) {
    if (Status safe = requireMachinePath(path, true); !safe) return safe;
  }

  auto setupBytes = session.ownImage->bytes();
  if (!setupBytes) return fail(setupBytes.error());
  const std::string setupDigest = sha256Hex(*setupBytes);
  const std::string agentDigest = sha256Hex(agentBytes);

  auto recordBytes = readProtectedUpgradeFile(joinPath(session.dataDir, {kUpgradeRecordName}), kUpgradeRecordLimit);
  if (!recordBytes) return fail(recordBytes.error());
  auto record = decodeApprovedUpgradeRecord(*recordBytes);
  if (!record || !matchesIdentifierPattern(record->Approval.ID)) return fail("The protected upgrade request is invalid.");
  auto approvalBytes = readProtectedUpgradeFile(
      joinPath(session.dataDir, {kApprovalReceiptFolder, record->Approval.ID + ".json"}), kApprovalReceiptLimit);
  if (!approvalBytes) return fail(approvalBytes.error());
  auto stateBytes = readProtectedUpgradeFile(joinPath(session.dataDir, {"agent-state.json"}), kUpgradeStateLimit);
  if (!stateBytes) return fail(stateBytes.error());

  auto accepted = validateUpgradeRequest(job, *recordBytes, *approvalBytes,
                                         static_cast<std::int64_t>(setupBytes->size()), *stateBytes, setupDigest,
                                         agentDigest, platform::os().clock->now());
  if (!accepted) return fail(accepted.error());

  return verifyWithTemporaryAgent(own, joinPath(folder, {"Agent.exe"}), agentBytes, accepted->Release.Publisher);
}

}  // namespace velkast
