#include "install/transaction.h"

#include "core/file_io.h"
#include "install/carried_agent.h"
#include "install/machine_files.h"
#include "install/rollback.h"
#include "install/service_control.h"
#include "install/shortcuts.h"
#include "install/agent_probe.h"
#include "platform/port.h"
#include "platform/process.h"
#include "platform/services.h"
#include "resources/carried_payload.h"
#include "state/connection_state.h"
#include "state/enrollment_details.h"
#include "state/legacy_retirement.h"
#include "state/state_snapshot.h"
#include "support/fault_name.h"
#include "support/text.h"
#include "support/version.h"
#include "support/win_path.h"
#include "update/upgrade_checks.h"
#include "update/upgrade_receipt.h"

namespace velkast {

namespace {

namespace svc = platform::svc;

platform::ServiceManager& scm() { return *platform::os().services; }

// What the checking phase gathered for the change phase.
struct checkedInputs {
  std::string agent;      // the verified agent executable
  std::string ownPath;    // Setup's running executable
  std::string_view ownBytes;  // read once through the handle the entry routine holds
};

// Closes the service handle, then the connection, after the closing step has run.
class ScmHandles {
 public:
  explicit ScmHandles(installTransaction& t) : t_(t) {}
  ScmHandles(const ScmHandles&) = delete;
  ScmHandles& operator=(const ScmHandles&) = delete;
  ~ScmHandles() {
    if (t_.hasService) (void)scm().close(t_.service);
    if (hasManager) (void)scm().close(manager);
  }
  platform::Handle manager = 0;
  bool hasManager = false;

 private:
  installTransaction& t_;
};

// The registered "DisplayVersion" as UTF-16LE units up to the first NUL; an odd last byte is ignored.
std::string registeredVersionText(const std::vector<std::uint8_t>& data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return utf8(units);
}

// Step 6: the installed service is this product's own and may be replaced.
Status checkInstalledService(const installPaths& paths, installTransaction& t) {
  auto definition = readServiceDefinition(t.service);
  if (!definition) return fail(definition.error());
  if (!equalFold(definition->config.binaryPath, expectedServiceCommandLine(paths)) ||
      !equalFold(definition->config.account, kServiceAccount)) {
    return fail("An unexpected service configuration uses the Velkast name; it was preserved for review.");
  }
  t.previousDefinition = std::move(*definition);
  auto recovery = readRecoverySettings(t.service);
  if (!recovery) return fail(recovery.error());
  t.previousRecovery = std::move(*recovery);
  auto status = scm().queryStatus(t.service);
  if (!status) return fail(systemError(status.error()));
  t.serviceWasRunning = status->state != svc::kStopped;
  auto version = machineRegistration(kUninstallKey, "DisplayVersion");
  if (!version) return fail(version.error());
  if (!version->exists) {
    return fail("The managed host version is missing; Setup will not overwrite an unidentified installation.");
  }
  return checkUpgradeVersion(registeredVersionText(version->data));
}

// Steps 1 to 9: reads and verifies, changes nothing.
Status checkInstallation(setupSession& session, const ProgressCallback& progress, ScmHandles& handles,
                         installTransaction& t, checkedInputs& in) {
  step(session, "Verifying the Windows service package", progress);
  auto agent = unpackAgent();
  if (!agent) return fail(agent.error());
  in.agent = std::move(*agent);
  if (!session.ownImage) return fail("Setup's own executable was not opened.");
  in.ownPath = session.ownImage->path();
  auto ownBytes = session.ownImage->bytes();
  if (!ownBytes) return fail(ownBytes.error());
  in.ownBytes = *ownBytes;

  auto manager = scm().openManager(svc::kManagerAllAccess);
  if (!manager) return fail(systemError(manager.error()));
  handles.manager = *manager;
  handles.hasManager = true;
  auto service = scm().openService(handles.manager, kServiceName, svc::kServiceAllAccess);
  if (service) {
    t.service = *service;
    t.hasService = true;
    t.serviceExisted = true;
  } else if (service.error() != svc::kErrorServiceDoesNotExist) {
    return fail(systemError(service.error()));
  }
  if (t.serviceExisted) {
    if (auto checked = checkInstalledService(session.paths, t); !checked) return checked;
  }

  if (auto valid = validateApprovedServiceUpgrade(session, in.agent); !valid) return valid;
  auto backup = snapshotMachineStateForUpgrade(session.dataDir, session.upgradeJob);
  if (!backup) return fail(backup.error());
  if ((t.serviceExisted || session.previousIdentity) && backup->empty()) {
    return fail("The previous station identity is missing. Restore its protected state before upgrading.");
  }
  if (!backup->empty()) session.log("Verified protected state backup: " + *backup);
  return ok();
}

// Step 11: the running service is stopped with its recovery suspended, and its state backed up again.
Status stopExistingService(setupSession& session, const ProgressCallback& progress, installTransaction& t) {
  if (auto recheck = recheckApprovedUpgradeTime(session); !recheck) return recheck;
  step(session, "Stopping the managed host safely", progress);
  t.recoverySuspended = true;
  if (auto suspended = applyRecoverySettings(t.service, suspendedRecoverySettings()); !suspended) return suspended;
  if (auto stopped = stopWindowsService(t.service); !stopped) return stopped;
  auto backup = snapshotMachineStateForUpgrade(session.dataDir, session.upgradeJob);
  if (!backup) return fail(backup.error());
  if (backup->empty()) {
    return fail("The stopped service has no recoverable station identity. Setup stopped before replacing its binaries.");
  }
  session.log("Authoritative stopped-service state backup: " + *backup);
  return ok();
}

bool pairingGiven(const setupSession& session) { return !trimSpace(session.pairing).empty(); }

// Steps 16 and 17: the installed agent prepares itself and, with a code, pairs with the fleet.
Status runAgentSetup(setupSession& session, const ProgressCallback& progress) {
  std::vector<std::string> initialize = {"--initialize-service", "--setup-details-stdin"};
  if (pairingGiven(session)) initialize.push_back("--manual-enrollment");
  if (auto done = runManagedAgent(session.paths.agent, initialize, enrollmentDetailsJson(session.details)); !done) {
    return done;
  }
  if (!pairingGiven(session)) return ok();
  step(session, "Pairing the service with the technician's fleet", progress);
  std::vector<std::string> pair = {"--pair-service-stdin"};
  if (session.replacePairing) pair.push_back("--replace-pairing");
  return runManagedAgent(session.paths.agent, pair, session.pairing);
}

// Steps 19 to 21.
Status registerService(const setupSession& session, platform::Handle manager, installTransaction& t) {
  const serviceDefinition definition = velkastServiceDefinition(session.paths);
  if (t.serviceExisted) {
    if (auto updated = applyServiceDefinition(t.service, definition); !updated) return updated;
  } else {
    auto created = createDefinedService(manager, definition);
    if (!created) return fail(created.error());
    t.service = *created;
    t.hasService = true;
    t.serviceCreated = true;
  }
  return applyRecoverySettings(t.service, standardRecoverySettings());
}

// Step 24: each value's old state is journalled before it is written.
Status writeAppsAndFeaturesEntry(const installPaths& paths, installTransaction& t) {
  for (const registrationValue& value : appsAndFeaturesValues(paths)) {
    auto old = machineRegistration(kUninstallKey, value.name);
    if (!old) return fail(old.error());
    t.registry.push_back(registryChange{kUninstallKey, value.name, std::move(*old)});
    if (auto set = setMachineRegistration(kUninstallKey, value.name, value.value); !set) return set;
  }
  return ok();
}

// Steps 11 to 34.
Status changeMachine(setupSession& session, const ProgressCallback& progress, platform::Handle manager,
                     installTransaction& t, const checkedInputs& in) {
  const installPaths& paths = session.paths;
  if (t.serviceExisted) {
    if (auto stopped = stopExistingService(session, progress, t); !stopped) return stopped;
  }

  step(session, "Installing protected machine binaries", progress);
  if (auto s = deployMachineFile(paths.agent, in.agent, t.files); !s) return s;
  if (!equalFold(cleanPath(in.ownPath), cleanPath(paths.setup))) {
    if (auto s = deployMachineFile(paths.setup, in.ownBytes, t.files); !s) return s;
  }
  if (auto s = deployMachineFile(joinPath(paths.dir, {kNoticesFileName}), carriedPayload().notices, t.files); !s) {
    return s;
  }

  if (auto s = runAgentSetup(session, progress); !s) return s;

  step(session, "Registering automatic startup and recovery", progress);
  if (auto s = registerService(session, manager, t); !s) return s;
  if (auto s = placeShortcuts(paths, t.files); !s) return s;
  if (auto s = writeAppsAndFeaturesEntry(paths, t); !s) return s;

  step(session, "Starting and checking the Windows service", progress);
  if (auto started = scm().start(t.service); !started) return fail(systemError(started.error()));
  if (auto s = waitServiceRunning(t.service); !s) return s;
  if (auto s = verifyAgent(session.dataDir); !s) return s;
  readConnectionState(session);
  session.log(connectionStatusLine(session.connectionState));
  if (auto s = verifyUpgradeHealth(session); !s) return s;
  if (!session.upgradeJob.empty()) {
    if (auto s = finishApprovedUpgrade(session, session.upgradeJob, true); !s) return s;
  }
  if (auto retired = retireLegacyUserAgent(session); !retired) {
    session.log("Legacy user host follow-up: " + retired.error().message());
  }
  session.pairing.clear();
  session.log("Service installation committed; original user data and verified backups are retained.");
  return ok();
}

}  // namespace

Status installService(setupSession& session, const ProgressCallback& progress) {
  installTransaction t;
  t.dataDir = session.dataDir;
  t.installDir = session.paths.dir;
  ScmHandles handles(t);
  checkedInputs inputs;
  if (auto checked = checkInstallation(session, progress, handles, t, inputs); !checked) return checked;

  // Armed: from here the closing step runs on every way out, an unexpected fault included.
  Status result;
  try {
    result = changeMachine(session, progress, handles.manager, t, inputs);
  } catch (...) {
    result = fail(format("Setup's transaction stopped unexpectedly (%s); rollback was attempted.",
                         currentFaultTypeName().c_str()));
  }
  closeInstallTransaction(t, result);
  return result;
}

Status install(setupSession& session, const ProgressCallback& progress) { return installService(session, progress); }

}  // namespace velkast
