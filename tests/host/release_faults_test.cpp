// A fault inside a close call (a file, a registry key, a service handle), anywhere in a whole run of Setup,
// never ends the process: every release in a destructor swallows it, so the run still ends with an exit
// code, a report after a failure, and nothing left open.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "app/run_setup.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry.h"
#include "platform/sim/services.h"
#include "tests/host/install_fixture.h"

namespace velkast {
namespace {

using namespace testing_support;

constexpr const char* kReport = "C:\\Users\\tech\\Desktop\\Velkast-QEL-Installation-Error-v23.txt";

struct SetupRun {
  const char* name;
  bool installedBefore;
  std::vector<std::string> switches;
};

void prepare(InstallMachine& m, const SetupRun& run) {
  if (run.installedBefore) m.installOrDie();
  m.process.args = {m.process.exePath};
  m.process.args.insert(m.process.args.end(), run.switches.begin(), run.switches.end());
}

TEST(ReleaseFaults, FaultInACloseCallNeverEndsTheProcess) {
  const SetupRun runs[] = {
      {"first installation", false, {"-silent"}},
      {"repair", true, {"-silent"}},
      {"removal", true, {"-silent", "-uninstall"}},
  };
  const char* closeCalls[] = {"CloseHandle", "RegCloseKey", "CloseServiceHandle"};
  for (const SetupRun& run : runs) {
    std::map<std::string, unsigned> uses;  // by a clean run
    {
      InstallMachine m;
      prepare(m, run);
      for (const char* call : closeCalls) uses[call] = m.faults.uses(call);
      ASSERT_EQ(runSetup(), 0) << run.name;
      for (const char* call : closeCalls) uses[call] = m.faults.uses(call) - uses[call];
    }
    std::map<int, unsigned> exits;
    for (const char* call : closeCalls) {
      for (unsigned n = 1; n <= uses[call]; ++n) {
        SCOPED_TRACE(std::string(run.name) + ": " + call + " #" + std::to_string(n));
        InstallMachine m;
        prepare(m, run);
        m.faults.injectUnexpected(call, m.faults.uses(call) + n, "close crashed");
        const int code = runSetup();
        ++exits[code];
        EXPECT_TRUE(code == 0 || code == 1) << code;
        EXPECT_EQ(m.files.openHandles(), 0u);
        EXPECT_EQ(m.services().openHandles(), 0u);
        EXPECT_EQ(m.registry().openKeys(), 0u);
        EXPECT_EQ(m.files.exists(kReport), code == 1);
      }
    }
    std::cout << "[ closes   ] " << run.name << ": " << uses["CloseHandle"] << " file, " << uses["RegCloseKey"]
              << " key and " << uses["CloseServiceHandle"] << " service handle closes faulted in turn; exit 0: "
              << exits[0] << ", exit 1: " << exits[1] << "\n";
  }
}

}  // namespace
}  // namespace velkast
