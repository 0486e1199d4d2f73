#include <gtest/gtest.h>

#include "install/agent_probe.h"
#include "install/registry_journal.h"
#include "install/service_definition.h"
#include "platform/sim/machine_report.h"
#include "platform/sim/registry.h"
#include "platform/sim/services.h"
#include "tests/host/install_fixture.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace svc = platform::svc;

template <class F>
sim::AgentTwinKnobs knobs(F change) {
  sim::AgentTwinKnobs k;
  change(k);
  return k;
}

constexpr const char* kDidNotStop = "The Velkast service did not stop; Setup did not replace its running executable.";

std::optional<platform::RegistryData> appsValue(InstallMachine& m, const std::string& name) {
  return m.registry().value(platform::RegistryRoot::LocalMachine, kUninstallKeyPath, name);
}

// The machine as it matters after a rollback: program files, shortcuts, the entry's values and the service.
ordered_json installationOf(InstallMachine& m) {
  ordered_json all = sim::describeMachine(m);
  ordered_json out;
  for (const auto& [path, item] : all["files"].items()) {
    if (path.starts_with("C:\\Program Files\\Velkast") || path.starts_with(std::string(kProgramsDir) + "\\")) {
      out["files"][path] = item;
    }
  }
  out["values"] = all["registry"].value(std::string("HKLM\\") + kUninstallKeyPath, ordered_json::object());
  out["service"] = all["services"].value("VelkastQEL", ordered_json());
  return out;
}

TEST(InstallRollback, FailedInitializationOfAFirstInstallationDeletesWhatWasDeployed) {
  InstallMachine m(knobs([](auto& k) { k.failsInitialization = true; }));
  Status done = m.install();
  EXPECT_EQ(errorText(done),
            "Technician setup step failed: agent initialization failed: the data folder could not be prepared (exit "
            "status 1)");
  for (const char* file : {kAgentPath, kSetupPath, kNoticesPath}) EXPECT_FALSE(m.files.exists(file)) << file;
  EXPECT_TRUE(m.files.exists(kInstallDir));
  EXPECT_FALSE(m.services().exists("VelkastQEL"));
  EXPECT_FALSE(m.registry().keyExists(platform::RegistryRoot::LocalMachine, kUninstallKeyPath));
  EXPECT_TRUE(m.namesStartingWith(kInstallDir, ".velkast-").empty());
}

TEST(InstallRollback, FirstInstallationWhoseAgentNeverAnswersIsUndoneButTheKeyStays) {
  InstallMachine m(knobs([](auto& k) { k.neverAnswers = true; }));
  EXPECT_EQ(errorText(m.install()), kAgentNotConfirmed);
  EXPECT_FALSE(m.services().exists("VelkastQEL"));
  for (const std::string& name : appsAndFeaturesValueNames()) EXPECT_FALSE(appsValue(m, name)) << name;
  EXPECT_TRUE(m.registry().keyExists(platform::RegistryRoot::LocalMachine, kUninstallKeyPath));
  EXPECT_TRUE(m.files.exists(kProgramsDir));
  for (const char* file : {kAgentPath, kSetupPath, kNoticesPath}) EXPECT_FALSE(m.files.exists(file)) << file;
  EXPECT_TRUE(m.namesStartingWith(kProgramsDir, "").empty());
}

// A broken new build replacing a service: everything comes back, and the old service runs again only
// when it ran before.
TEST(InstallRollback, ReplacementWhoseNewAgentNeverAnswersPutsTheOldInstallationBack) {
  for (bool wasRunning : {true, false}) {
    InstallMachine m;
    m.installOrDie();
    sim::SimService* service = m.services().service("VelkastQEL");
    // An older registration: no recovery actions, another description, a load-order group.
    service->failureActions = {};
    service->failureActionsOnNonCrash = false;
    service->description = "older description";
    service->config.loadOrderGroup = "Velkast";
    service->delayedAutoStart = true;
    if (!wasRunning) {
      ASSERT_TRUE(stopOrDie(m));
    }
    const ordered_json before = installationOf(m);
    m.carryNewAgent(8);
    m.setAgentKnobs(knobs([&](auto& k) { k.brokenImage = m.agent; }));

    EXPECT_EQ(errorText(m.install()), kAgentNotConfirmed) << wasRunning;
    EXPECT_EQ(installationOf(m), before) << wasRunning;
    EXPECT_EQ(m.services().service("VelkastQEL")->state, wasRunning ? svc::kRunning : svc::kStopped);
    if (wasRunning) {
      EXPECT_TRUE(m.answers());
    }
    EXPECT_TRUE(m.namesStartingWith(kInstallDir, ".velkast-").empty());
  }
}

TEST(InstallRollback, StopThatNeverEndsLeavesTheInstallationAsMade) {
  InstallMachine m(knobs([](auto& k) {
    k.neverAnswers = true;
    k.stopTime = 50s;
  }));
  const auto start = m.clock.elapsed();
  EXPECT_EQ(errorText(m.install()), std::string(kAgentNotConfirmed) + "\n" + kDidNotStop);
  EXPECT_GE(m.clock.elapsed() - start, 55s);  // the 10 s probe and the 45 s stop
  // Registered with the standard recovery, files and values as installed.
  sim::SimService* service = m.services().service("VelkastQEL");
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(service->markedForDelete);
  EXPECT_EQ(service->failureActions, standardRecoverySettings().actions);
  EXPECT_TRUE(service->failureActionsOnNonCrash);
  EXPECT_TRUE(m.files.exists(kAgentPath));
  EXPECT_TRUE(appsValue(m, "DisplayVersion"));
}

TEST(InstallRollback, UnexpectedFaultWhileWritingTheEntryPutsItsValuesBack) {
  InstallMachine m;
  m.installOrDie();
  const ordered_json before = installationOf(m);
  m.carryNewAgent(8);
  // The fifth value's write raises a fault; the first four were rewritten already.
  const unsigned writes = m.faults.uses("RegSetValueExW");
  m.faults.injectUnexpected("RegSetValueExW", writes + 5, "registry driver crashed");
  EXPECT_EQ(errorText(m.install()),
            "Setup's transaction stopped unexpectedly (velkast::sim::SimulatedFault); rollback was attempted.");
  EXPECT_EQ(installationOf(m), before);
  EXPECT_TRUE(m.answers());
}

TEST(InstallRollback, FailureOnTheFifthValueOfAFirstInstallationDeletesAllFive) {
  InstallMachine m;
  const unsigned writes = m.faults.uses("RegSetValueExW");
  m.faults.inject("RegSetValueExW", writes + 5, kErrorAccessDenied);
  EXPECT_EQ(errorText(m.install()), "Access is denied.");
  for (const std::string& name : appsAndFeaturesValueNames()) EXPECT_FALSE(appsValue(m, name)) << name;
  EXPECT_FALSE(m.services().exists("VelkastQEL"));
}

TEST(InstallRollback, BackupThatCannotBeDeletedAfterSuccessStays) {
  InstallMachine m;
  m.installOrDie();
  m.carryNewAgent(8);
  // Every deletion from here on fails: the backups of the replaced files stay.
  const unsigned deletes = m.faults.uses("DeleteFileW");
  for (unsigned n = 1; n <= 20; ++n) m.faults.inject("DeleteFileW", deletes + n, kErrorSharingViolation);
  EXPECT_EQ(errorText(m.install()), "(succeeded)");
  EXPECT_FALSE(m.namesStartingWith(kInstallDir, ".velkast-install-").empty());
  EXPECT_EQ(m.files.content(kAgentPath), m.agent);
}

TEST(InstallRollback, ServiceStoppedBeforeTheRunIsStartedBySuccess) {
  InstallMachine m;
  m.installOrDie();
  ASSERT_TRUE(stopOrDie(m));
  m.carryNewAgent(8);
  EXPECT_EQ(errorText(m.install()), "(succeeded)");
  EXPECT_EQ(m.services().service("VelkastQEL")->state, svc::kRunning);
  EXPECT_TRUE(m.answers());
}

}  // namespace
}  // namespace velkast
