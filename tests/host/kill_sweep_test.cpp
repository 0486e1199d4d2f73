// Setup killed cold after every call of a run, then the same command run again: the second run must
// succeed and leave exactly the machine one clean run leaves (logs, reports and state backups aside), with
// no staging, backup or temporary file anywhere.
#include <gtest/gtest.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/sim/faults.h"
#include "platform/sim/machine_report.h"
#include "platform/sim/service_update_twin.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/win_path.h"
#include "tests/host/install_fixture.h"

namespace velkast {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

// The clean run and every killed run use this same job, so a job name stored on the machine cannot
// show up as a difference.
constexpr const char* kJob = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One command to sweep. prepare brings a new machine to its starting state and may fill the plan;
// run is the command itself, called twice for each kill point.
struct RunKind {
  const char* name;
  std::function<void(InstallMachine&, sim::ApprovedUpdatePlan&)> prepare;
  std::function<Status(InstallMachine&, const sim::ApprovedUpdatePlan&)> run;
};

// Gives the plain installation the signature that RunKind::run needs; the plan is ignored.
Status install(InstallMachine& m, const sim::ApprovedUpdatePlan&) { return m.install(); }

const RunKind kRuns[] = {
    {"fresh install", [](InstallMachine&, sim::ApprovedUpdatePlan&) {}, install},
    {"repair", [](InstallMachine& m, sim::ApprovedUpdatePlan&) { m.installOrDie(); }, install},
    {"removal", [](InstallMachine& m, sim::ApprovedUpdatePlan&) { m.installOrDie(); },
     [](InstallMachine& m, const sim::ApprovedUpdatePlan&) { return m.uninstall(); }},
    {"approved update",
     [](InstallMachine& m, sim::ApprovedUpdatePlan& plan) {
       m.clock.setWallTime(platform::WallTime(std::chrono::seconds(1800000000)));  // 03:00 in New York
       // The installation has to pair first, because the device id read below comes from the state
       // file it leaves.
       ASSERT_TRUE(m.install([](setupSession& s) { s.pairing = "PAIR-1234"; }));
       m.carryNewAgent(8);
       auto state = nlohmann::json::parse(m.files.content(kStatePath));
       plan.deviceId = state["config"]["device_id"].get<std::string>();
       // Taken after carryNewAgent, so the digest belongs to the agent that the update is to
       // install.
       plan.agentDigest = sha256Hex(m.agent);
       plan.setupBytes = "MZ" + std::string(30000, 'n');
       // Comes last because it works from the plan filled in above, including the job set by the
       // test before prepare.
       sim::prepareApprovedUpdate(m, plan);
     },
     [](InstallMachine& m, const sim::ApprovedUpdatePlan& plan) {
       return m.install([&](setupSession& s) { s.upgradeJob = plan.job; });
     }},
};

// True only for paths below the folder, in any letter case, not for the folder itself. The
// backslash check keeps a sibling out: Logs2\a.txt is not under Logs.
bool under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && equalFold(path.substr(0, folder.size()), folder) && path[folder.size()] == '\\';
}

// What may differ between two good runs: the log, the state backups and the support reports.
bool incidental(const std::string& path) {
  return under(path, std::string(kDataDir) + "\\Logs") || under(path, kBackupsDir) || equalFold(path, kBackupsDir) ||
         baseName(path).starts_with("Velkast-QEL-Setup-report");
}

// Builds a new file list and puts it in place of the old one in a copy; the registry, services and
// other sections stay as they were.
ordered_json withoutIncidentals(const ordered_json& machine) {
  ordered_json out = machine;
  ordered_json files = ordered_json::object();
  for (const auto& [path, item] : machine["files"].items()) {
    if (!incidental(path)) files[path] = item;
  }
  out["files"] = files;
  return out;
}

std::vector<std::string> temporaryNames(const ordered_json& machine) {
  std::vector<std::string> names;
  for (const auto& [path, item] : machine["files"].items()) {
    if (baseName(path).starts_with(".velkast-")) names.push_back(path);
  }
  return names;
}

TEST(KillSweep, EveryKilledRunIsSetRightByTheNextRunOfTheSameCommand) {
  for (const RunKind& kind : kRuns) {
    ordered_json clean;
    std::uint64_t first = 0, last = 0;
    {
      InstallMachine m;
      sim::ApprovedUpdatePlan plan;
      plan.job = kJob;
      kind.prepare(m, plan);
      // Read after prepare, so that only calls of the command itself become kill points. If the
      // counter goes from 40 to 45, k takes the values 40 to 44, reported as calls 1 to 5.
      first = m.faults.totalUses();
      Status done = kind.run(m, plan);
      ASSERT_TRUE(done) << kind.name << ": " << done.error().message();
      last = m.faults.totalUses();
      clean = withoutIncidentals(sim::describeMachine(m));
    }
    unsigned passed = 0;
    for (std::uint64_t k = first; k < last; ++k) {
      // Every kill point starts from a new machine prepared in the same way, so the call counter
      // again stands at first when the command begins.
      InstallMachine m;
      sim::ApprovedUpdatePlan plan;
      plan.job = kJob;
      kind.prepare(m, plan);
      m.faults.killAfter(k);
      (void)kind.run(m, plan);
      m.endSetupProcess();
      m.clock.advance(std::chrono::minutes(1));
      Status again = kind.run(m, plan);
      ordered_json now = withoutIncidentals(sim::describeMachine(m));
      ordered_json diff = sim::diffMachines(clean, now);
      // A section without differences may still be present as an empty value; it is dropped so
      // that diff.empty() means the machines are equal.
      for (const char* section : {"files", "registry", "services"}) {
        if (diff.contains(section) && diff[section].empty()) diff.erase(section);
      }
      const std::vector<std::string> leftovers = temporaryNames(now);
      if (again && diff.empty() && leftovers.empty()) {
        ++passed;
      } else {
        // Does not end the test, so one pass reports each kill point that fails, with its
        // differences.
        ADD_FAILURE() << kind.name << ": killed after call " << (k - first + 1) << " -> "
                      << (again ? std::string("success") : again.error().message()) << "\n"
                      << diff.dump(2);
      }
    }
    std::cout << "[ killed   ] " << kind.name << ": " << passed << " of " << (last - first)
              << " kill points set right by the next run\n";
  }
}

}  // namespace
}  // namespace velkast
