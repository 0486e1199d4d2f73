#include "install/rollback.h"

#include "core/path_security.h"
#include "install/agent_probe.h"
#include "install/service_control.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/services.h"
#include "support/fault_name.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast {

namespace {

platform::ServiceManager& scm() { return *platform::os().services; }

// The transaction's error so far, then the failure on a line of its own.
void add(Status& result, const Error& failure) {
  result = fail(result ? failure : Error::join({result.error(), failure}));
}
void add(Status& result, const Status& outcome) {
  if (!outcome) add(result, outcome.error());
}

Status combined(const std::vector<Error>& failures) {
  if (failures.empty()) return ok();
  return fail(Error::join(failures));
}

// One undo: its own failure, or the unexpected fault that cut it short, which then reads as its failure.
// Either way the next undo runs.
template <class Undo>
Status attempt(std::string_view action, Undo&& undo) {
  try {
    return undo();
  } catch (...) {
    return fail(unexpectedFaultIn(action));
  }
}

// After the commit a backup that cannot be deleted stays where it is, whatever stopped its deletion.
void discardBackups(const installTransaction& t) {
  for (const changedFile& entry : t.files) {
    if (entry.backup.empty()) continue;
    try {
      (void)platform::os().files->remove(entry.backup);
    } catch (...) {
    }
  }
}

// Suspends recovery and stops the service the transaction touched, which may still be starting. False
// when the stop failed: the rollback then ends with the service's settings restored in place.
bool stopTouchedService(const installTransaction& t, Status& result) {
  for (const Error& failure : applyRecoverySettingsEach(t.service, suspendedRecoverySettings())) add(result, failure);
  Status stopped = attempt("stop the service", [&] { return stopStartingWindowsService(t.service); });
  if (stopped) return true;
  Status restored = restoreServiceSettings(t);
  add(result, stopped);
  add(result, restored);
  return false;
}

// A program file put back from its backup carries the folder's inherited list, as every backup does: it
// gets the installed files' protected list back, which it had before the run.
void reprotectRestoredFiles(const installTransaction& t, Status& result) {
  for (const changedFile& entry : t.files) {
    if (entry.existed && equalFold(parentPath(entry.path), t.installDir)) {
      add(result, attempt("protect " + baseName(entry.path), [&] { return protectInstalledFile(entry.path); }));
    }
  }
}

void restoreRegistry(const installTransaction& t, Status& result) {
  for (auto change = t.registry.rbegin(); change != t.registry.rend(); ++change) {
    add(result, attempt("put back the registry value " + change->name,
                        [&] { return setMachineRegistration(change->path, change->name, change->old); }));
  }
}

Status startService(const installTransaction& t) {
  if (auto started = scm().start(t.service); !started) return fail(systemError(started.error()));
  return ok();
}

Status deleteService(const installTransaction& t) {
  if (auto removed = scm().remove(t.service); !removed) return fail(systemError(removed.error()));
  return ok();
}

// A changed service gets its settings back and, if it ran before the run, runs and answers again.
void restartPreviousService(const installTransaction& t, Status& result) {
  add(result, restoreServiceSettings(t));
  if (!t.serviceWasRunning) return;
  if (Status started = attempt("start the service", [&] { return startService(t); }); !started) {
    add(result, started);
    return;
  }
  add(result, attempt("wait for the service", [&] { return waitServiceRunning(t.service); }));
  add(result, attempt("check the agent", [&] { return verifyAgent(t.dataDir); }));
}

}  // namespace

Status restoreServiceSettings(const installTransaction& t) {
  if (!t.hasService) return ok();
  std::vector<Error> failures;
  if (t.serviceExisted && t.recoverySuspended) {
    if (Status s = attempt("restore the service's configuration",
                           [&] { return applyServiceDefinition(t.service, t.previousDefinition); });
        !s) {
      failures.push_back(s.error());
    }
    // An empty previous list is deleted again (zero actions), never replaced by the standard one.
    for (const Error& failure : applyRecoverySettingsEach(t.service, t.previousRecovery)) failures.push_back(failure);
    return combined(failures);
  }
  if (t.serviceCreated) return combined(applyRecoverySettingsEach(t.service, standardRecoverySettings()));
  return ok();
}

void closeInstallTransaction(installTransaction& t, Status& result) {
  if (result) {
    discardBackups(t);
    return;
  }
  if (t.hasService && (t.recoverySuspended || t.serviceCreated)) {
    if (!stopTouchedService(t, result)) return;
  }
  restoreRegistry(t, result);
  add(result, attempt("put back the installed files", [&] { return rollbackFiles(t.files); }));
  // Also after a failed restore: the files that did come back need their list, and one that stayed as
  // installed keeps the one it has.
  reprotectRestoredFiles(t, result);
  if (t.serviceCreated) {
    add(result, attempt("delete the service", [&] { return deleteService(t); }));
    return;
  }
  if (t.serviceExisted && t.recoverySuspended) restartPreviousService(t, result);
}

}  // namespace velkast
