#include "state/state_snapshot.h"

#include "core/file_io.h"
#include "core/path_security.h"
#include "platform/files.h"
#include "state/agent_state_files.h"
#include "support/sha256.h"
#include "support/version.h"
#include "support/win_path.h"

namespace velkast {

namespace {

namespace f = platform::file;

// The limit the identity uses for the same file: an elevated Setup never reads a growing file without bound.
constexpr std::size_t kStateFileLimit = 33'554'432;

// The state file's bytes; empty with no error when it does not exist. The path is checked before it is
// opened, so a link or a file another account controls is never read.
Result<std::optional<std::string>> readStateFile(const std::string& path) {
  if (auto safe = requireMachinePath(path, true); !safe) {
    if (isNotFound(safe.error())) return std::optional<std::string>();
    return fail(safe.error());
  }
  // The agent publishes its files by rename: share delete so its rename never fails because of Setup.
  auto file = openFile(path, platform::OpenSpec{f::kGenericRead, f::kShareRead | f::kShareWrite | f::kShareDelete,
                                                f::kOpenExisting, f::kAttributeNormal});
  if (!file) {
    if (isNotFound(file.error())) return std::optional<std::string>();
    return fail(file.error());
  }
  auto bytes = readUpTo(*file, path, kStateFileLimit + 1);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kStateFileLimit) return fail(kProtectedFileUnreadable);
  return std::optional<std::string>(std::move(*bytes));
}

Status refuseWhileBusy(std::string_view bytes, const std::string& job) {
  auto state = decodePreChangeState(bytes);
  if (!state) return fail("The existing service state is unreadable; it was preserved.");
  if (!state->LocalSupportActive.absentOrNull()) {
    return fail("A local Velkast support operation is active or has an unverified receipt. Let it finish before updating.");
  }
  if (state->ActiveJob != job) {
    return fail("A station job is active or has an unconfirmed interrupted outcome. Resolve that job before installing "
                "or replacing pairing.");
  }
  if (job.empty() && !state->Pending.absentOrNull()) {
    return fail("A completed station job still needs acknowledgement. Wait for its saved receipt to reach Velkast "
                "before installing or replacing pairing.");
  }
  return ok();
}

}  // namespace

Result<std::string> snapshotMachineStateForUpgrade(const std::string& dataDir, const std::string& job) {
  const std::string statePath = joinPath(dataDir, {"agent-state.json"});
  auto state = readStateFile(statePath);
  if (!state) return fail(state.error());
  if (!*state) return std::string();
  const std::string& bytes = **state;

  if (auto allowed = refuseWhileBusy(bytes, job); !allowed) return fail(allowed.error());

  const std::string backups = joinPath(dataDir, {"Backups"});
  if (auto secured = secureInstallDirectory(backups, true); !secured) return fail(secured.error());
  auto created = createUniqueFile(backups, kStateBackupPrefix, ".json");
  if (!created) return fail(created.error());
  auto& [file, path] = *created;
  if (writeSteps written = writeFlushClose(std::move(file), path, bytes); !written) {
    return fail(Error::join(written.failures(path)));
  }

  auto readBack = readWholeFile(path);
  if (!readBack || sha256Hex(*readBack) != sha256Hex(bytes)) {
    return fail("The pre-install state backup failed verification.");
  }
  return path;
}

}  // namespace velkast
