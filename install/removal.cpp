#include "install/removal.h"

#include "install/scm_handle.h"
#include "install/service_control.h"
#include "install/service_definition.h"
#include "install/shortcuts.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/services.h"
#include "state/state_snapshot.h"
#include "support/fault_name.h"
#include "support/text.h"
#include "support/version.h"
#include "support/win_path.h"

namespace velkast {

namespace {

namespace svc = platform::svc;

platform::ServiceManager& scm() { return *platform::os().services; }

Status removeShortcuts(const installPaths& paths) {
  for (const shortcutRow& row : shortcutTable()) {
    const std::string path = joinPath(paths.programs, {row.fileName});
    auto removed = platform::os().files->remove(path);
    if (!removed && removed.error() != kErrorFileNotFound && removed.error() != kErrorPathNotFound) {
      return fail(fileError("remove", path, removed.error()));
    }
  }
  return ok();
}

Status removeAppsAndFeaturesValues() {
  for (const std::string& name : appsAndFeaturesValueNames()) {
    if (auto removed = setMachineRegistration(kUninstallKey, name, registryValue{}); !removed) return removed;
  }
  return ok();
}

}  // namespace

Status uninstallService(setupSession& session, const ProgressCallback& progress) {
  auto manager = scm().openManager(svc::kManagerAllAccess);
  if (!manager) return fail(systemError(manager.error()));
  ScmHandle managerHandle(*manager);
  auto opened = scm().openService(managerHandle.get(), kServiceName, svc::kServiceAllAccess);
  if (!opened) {
    if (opened.error() == svc::kErrorServiceDoesNotExist) return ok();
    return fail(systemError(opened.error()));
  }
  ScmHandle service(*opened);

  auto config = scm().queryConfig(service.get());
  if (!config) return fail(systemError(config.error()));
  if (!equalFold(config->binaryPath, expectedServiceCommandLine(session.paths))) {
    return fail("The service registration differs from this installation; it was not removed.");
  }
  // Refused while the agent is busy; the backup it leaves is kept.
  if (auto backup = snapshotMachineStateForUpgrade(session.dataDir, ""); !backup) return fail(backup.error());

  step(session, "Stopping the Velkast Windows service", progress);
  if (auto stopped = stopWindowsService(service.get()); !stopped) return stopped;
  step(session, "Removing automatic service registration", progress);
  if (auto removed = scm().remove(service.get()); !removed) return fail(systemError(removed.error()));
  if (auto s = removeShortcuts(session.paths); !s) return s;
  if (auto s = removeAppsAndFeaturesValues(); !s) return s;
  session.log("Windows service unregistered. Protected recovery files and original user data retained.");
  return ok();
}

Status uninstall(setupSession& session, const ProgressCallback& progress) {
  return uninstallService(session, progress);
}

}  // namespace velkast
