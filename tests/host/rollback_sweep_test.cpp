// Every port call of an installation is failed in turn, with a Windows error and with an unexpected fault;
// after each run the whole machine must be as it was before (failure) or as a clean installation leaves it
// (success), apart from the leftovers the rollback keeps on purpose.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "platform/sim/faults.h"
#include "platform/sim/machine_report.h"
#include "platform/sim/registry.h"
#include "platform/sim/services.h"
#include "support/text.h"
#include "support/win_path.h"
#include "tests/host/install_fixture.h"

namespace velkast {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

struct Scenario {
  const char* name;
  std::function<void(InstallMachine&)> prepare;
};

const Scenario kScenarios[] = {
    {"first installation", [](InstallMachine&) {}},
    {"replacing a running installation",
     [](InstallMachine& m) {
       m.installOrDie();
       m.carryNewAgent(8);
     }},
};

struct Point {
  std::string call;
  unsigned nth;
  bool afterArming;
};

// The points of one clean run, counted from Setup's session open to its end.
std::vector<Point> injectionPoints(const Scenario& scenario) {
  InstallMachine m;
  scenario.prepare(m);
  std::map<std::string, unsigned> atStart;
  std::map<std::string, unsigned> atArming;
  bool armed = false;
  m.onStep = [&](const std::string& text) {
    if (armed || text == "Verifying the Windows service package") return;
    armed = true;
    for (const auto& name : m.faults.callOrder()) atArming[name] = m.faults.uses(name);
  };
  Status clean = m.install([&](setupSession&) {
    for (const auto& name : m.faults.callOrder()) atStart[name] = m.faults.uses(name);
  });
  EXPECT_TRUE(clean) << clean.error().message();
  std::vector<Point> points;
  for (const auto& name : m.faults.callOrder()) {
    for (unsigned n = atStart[name] + 1; n <= m.faults.uses(name); ++n) points.push_back({name, n, n > atArming[name]});
  }
  return points;
}

bool under(const std::string& path, const std::string& folder) {
  return equalFold(path, folder) || (path.size() > folder.size() && equalFold(path.substr(0, folder.size()), folder) &&
                                     path[folder.size()] == '\\');
}

// What the rollback keeps on purpose: the log, the state backups, the agent's own files, the Start-menu
// folder and the Apps-and-Features key itself.
bool keptOnPurpose(const std::string& path, const ordered_json& item) {
  return under(path, std::string(kDataDir) + "\\Logs") || under(path, kBackupsDir) || equalFold(path, kStatePath) ||
         equalFold(path, kSessionPath) || (equalFold(path, kProgramsDir) && item.value("type", "") == "folder");
}

bool temporaryName(const std::string& path) {
  const std::string name = baseName(path);
  return name.starts_with(".velkast-install-") || name.starts_with(".velkast-link-");
}

// Differences left after removing what may differ; empty means the machine is as expected. Temporary
// files may stay where deleting them was what failed, and replaced files' backups where the run ended
// with the service in place.
ordered_json unexpectedDifferences(const ordered_json& expected, const ordered_json& actual, bool allowTemporary) {
  ordered_json diff = sim::diffMachines(expected, actual);
  ordered_json& files = diff["files"];
  for (const char* kind : {"added", "changed"}) {
    if (!files.contains(kind)) continue;
    ordered_json kept = ordered_json::object();
    for (const auto& [path, item] : files[kind].items()) {
      const ordered_json& now = kind == std::string("added") ? item : item["after"];
      bool backup = allowTemporary && temporaryName(path);
      if (!keptOnPurpose(path, now) && !backup) kept[path] = item;
    }
    if (kept.empty()) files.erase(kind);
    else files[kind] = kept;
  }
  if (files.contains("removed")) {
    ordered_json kept = ordered_json::array();
    for (const auto& path : files["removed"]) {
      if (!keptOnPurpose(path.get<std::string>(), ordered_json::object())) kept.push_back(path);
    }
    if (kept.empty()) files.erase("removed");
    else files["removed"] = kept;
  }
  ordered_json& registry = diff["registry"];
  if (registry.contains("added")) {
    const std::string key = std::string("HKLM\\") + kUninstallKeyPath;
    if (registry["added"].contains(key) && registry["added"][key].empty()) registry["added"].erase(key);
    if (registry["added"].empty()) registry.erase("added");
  }
  for (const char* section : {"files", "registry", "services"}) {
    if (diff[section].empty()) diff.erase(section);
  }
  return diff;
}

struct Tally {
  unsigned points = 0, passed = 0;
  std::vector<std::string> documented;  // the rollback could not stop the service, as documented
};

// The rollback's own stop failed: it ends early and leaves the installation in place.
bool rollbackStopFailed(const Status& result) {
  if (result) return false;
  const std::string& text = result.error().message();
  return text.find("\nThe service cannot accept control messages at this time.") != std::string::npos ||
         text.find("\nThe Velkast service did not stop; Setup did not replace its running executable.") !=
             std::string::npos;
}

TEST(RollbackSweep, EveryFailingCallLeavesTheMachineAsItWas) {
  std::map<std::string, Tally> tallies;
  for (const Scenario& scenario : kScenarios) {
    const std::vector<Point> points = injectionPoints(scenario);
    ordered_json installed;
    {
      InstallMachine clean;
      scenario.prepare(clean);
      ASSERT_TRUE(clean.install());
      installed = sim::describeMachine(clean);
    }
    unsigned afterArming = 0;
    for (const Point& p : points) afterArming += p.afterArming;
    for (bool unexpected : {false, true}) {
      Tally& tally = tallies[std::string(scenario.name) + (unexpected ? ", unexpected fault" : ", Windows error")];
      for (const Point& p : points) {
        // A fault raised by a close call would leave a destructor; Windows' close calls do not fault.
        if (unexpected && p.call.find("Close") != std::string::npos) continue;
        ++tally.points;
        InstallMachine m;
        scenario.prepare(m);
        if (unexpected) m.faults.injectUnexpected(p.call, p.nth, "injected fault");
        else m.faults.inject(p.call, p.nth, kErrorAccessDenied);
        ordered_json before;
        Status result;
        try {
          result = m.install([&](setupSession&) { before = sim::describeMachine(m); });
        } catch (const sim::SimulatedFault&) {
          // Before the transaction is armed a fault travels on to the entry routine's handler.
          m.endSetupProcess();
          result = fail("escaped");
        }
        m.faults.clear();
        const bool leaks = m.files.openHandles() != 0 || m.services().openHandles() != 0 || m.registry().openKeys() != 0;
        const bool documented = rollbackStopFailed(result);
        const bool asInstalled = result || documented;
        ordered_json now = sim::describeMachine(m);
        // Left as installed, still finishing its start when the rollback gave up.
        if (documented && now["services"].contains("VelkastQEL")) now["services"]["VelkastQEL"]["state"] = "running";
        ordered_json left = unexpectedDifferences(asInstalled ? installed : before, now,
                                                  documented || p.call == "DeleteFileW");
        const bool running = result || !m.services().exists("VelkastQEL") ||
                             m.services().service("VelkastQEL")->state != platform::svc::kRunning || m.answers();
        if (left.empty() && !leaks && running) {
          ++tally.passed;
          if (documented) tally.documented.push_back(p.call + " #" + std::to_string(p.nth));
        } else {
          ADD_FAILURE() << scenario.name << ": " << p.call << " #" << p.nth << (unexpected ? " (unexpected)" : "")
                        << " -> " << (result ? std::string("success") : result.error().message())
                        << (leaks ? "\nhandles left open" : "") << (running ? "" : "\nservice not answering") << "\n"
                        << left.dump(2);
        }
      }
    }
    std::cout << "[ sweep    ] " << scenario.name << ": " << points.size() << " calls, " << afterArming
              << " after the closing step is armed\n";
  }
  for (const auto& [name, tally] : tallies) {
    EXPECT_EQ(tally.passed, tally.points) << name;
    std::cout << "[ sweep    ] " << name << ": " << tally.passed << " of " << tally.points << " injection points passed";
    if (!tally.documented.empty()) {
      std::cout << "; the rollback's own stop failed, leaving the installation in place, at";
      for (const auto& point : tally.documented) std::cout << " " << point;
    }
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace velkast
