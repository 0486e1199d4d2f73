// Setup killed at each point of an installation's change phase, then run again on what the kill left: a
// measurement of what a technician finds, printed as a table. Every point must end installed and
// answering, after a second run or, at worst, after a removal and a new installation.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "platform/sim/faults.h"
#include "platform/sim/registry.h"
#include "platform/sim/services.h"
#include "install/service_definition.h"
#include "support/win_path.h"
#include "tests/host/install_fixture.h"

namespace velkast {
namespace {

using namespace testing_support;

struct Scenario {
  const char* name;
  std::function<void(InstallMachine&)> prepare;
};

// What a technician finds after the kill.
std::string leftovers(InstallMachine& m) {
  std::map<std::string, int> counts;
  for (const char* folder : {kInstallDir, kProgramsDir}) {
    for (const auto& path : m.namesStartingWith(folder, ".velkast-")) {
      const std::string name = baseName(path);
      counts[name.starts_with(".velkast-link-") ? "temporary link" : "staging or backup file"]++;
    }
  }
  std::string out;
  for (const auto& [what, n] : counts) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what + (n > 1 ? "s" : "");
  if (m.registry().keyExists(platform::RegistryRoot::LocalMachine, kUninstallKeyPath) &&
      !m.registry().value(platform::RegistryRoot::LocalMachine, kUninstallKeyPath, "DisplayVersion")) {
    out += std::string(out.empty() ? "" : ", ") + "entry without DisplayVersion";
  }
  if (sim::SimService* s = m.services().service("VelkastQEL")) {
    if (s->failureActions == suspendedRecoverySettings().actions) out += std::string(out.empty() ? "" : ", ") + "recovery suspended";
    if (s->state != platform::svc::kRunning) out += std::string(out.empty() ? "" : ", ") + "service not running";
  }
  return out.empty() ? "nothing" : out;
}

TEST(InterruptedRun, EveryKillPointRecoversAndTheTableIsPrinted) {
  const Scenario scenarios[] = {
      {"first installation", [](InstallMachine&) {}},
      {"replacing a running installation",
       [](InstallMachine& m) {
         m.installOrDie();
         m.carryNewAgent(8);
       }},
  };
  for (const Scenario& scenario : scenarios) {
    std::uint64_t armedAt = 0, endAt = 0;
    {
      InstallMachine m;
      scenario.prepare(m);
      m.onStep = [&](const std::string& text) {
        if (armedAt == 0 && text != "Verifying the Windows service package") armedAt = m.faults.totalUses();
      };
      ASSERT_TRUE(m.install());
      endAt = m.faults.totalUses();
    }
    // Rows of the table, in kill order, with runs of equal outcome merged.
    struct Row {
      std::uint64_t first, last;
      std::string left, outcome;
    };
    std::vector<Row> rows;
    for (std::uint64_t k = armedAt; k < endAt; ++k) {
      InstallMachine m;
      scenario.prepare(m);
      m.faults.killAfter(k);
      (void)m.install();
      m.endSetupProcess();
      m.clock.advance(std::chrono::minutes(1));  // the technician looks, then runs Setup again
      const std::string left = leftovers(m);
      std::string outcome;
      Status again = m.install();
      if (again && m.answers()) {
        outcome = "second run installs";
      } else {
        outcome = "second run fails (" + (again ? std::string("not answering") : again.error().message()) + ")";
        Status removed = m.uninstall();
        Status fresh = m.install();
        const bool recovered = removed && fresh && m.answers();
        outcome += recovered ? "; -uninstall then install works" : "; still broken";
        EXPECT_TRUE(recovered) << scenario.name << ": kill after call " << k;
      }
      if (!rows.empty() && rows.back().left == left && rows.back().outcome == outcome) {
        rows.back().last = k;
      } else {
        rows.push_back({k, k, left, outcome});
      }
    }
    std::cout << "[ killed   ] " << scenario.name << ": " << (endAt - armedAt) << " kill points\n";
    for (const Row& r : rows) {
      std::cout << "[ killed   ]   calls " << (r.first - armedAt + 1) << "-" << (r.last - armedAt + 1) << ": left "
                << r.left << "; " << r.outcome << "\n";
    }
  }
}

}  // namespace
}  // namespace velkast
