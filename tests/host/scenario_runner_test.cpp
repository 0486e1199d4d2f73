#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/scenario_loader.h"
#include "platform/sim/scenario_run.h"

namespace velkast {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

json scenario(const std::string& name) {
  std::ifstream in(std::string(VELKAST_SOURCE_DIR) + "/scenarios/" + name);
  return json::parse(in);
}

const std::string kDataFolder = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

TEST(ScenarioRunner, SilentRunOnAFreshMachineCreatesTheProtectedFolders) {
  ordered_json run = sim::runScenario(scenario("fresh-windows10.json"), {"-silent", "-alias", "Front desk"}, true);
  const ordered_json& added = run["changes"]["files"]["added"];
  EXPECT_EQ(added["C:\\ProgramData\\Velkast\\QEL"]["security"], kDataFolder);
  EXPECT_EQ(added["C:\\ProgramData\\Velkast\\QEL\\Logs"]["security"], kDataFolder);
  EXPECT_EQ(added["C:\\Program Files\\Velkast\\QEL"]["security"], kDataFolder + "(A;OICI;0x1200a9;;;BU)");
  EXPECT_EQ(added["C:\\ProgramData\\Velkast\\QEL\\setup.lock"]["size"], 0);
  std::string log = run["log"];
  EXPECT_EQ(log.rfind("2026/12/15 14:30:00 Velkast service Setup 23.0.0 | privileged technician installation\n", 0), 0u)
      << "UTC, although the machine's zone is New York";
  EXPECT_TRUE(run["messageBoxes"].empty());
  EXPECT_FALSE(run["changes"]["files"].contains("removed"));
}

TEST(ScenarioRunner, RunOverAnInstalledMachineKeepsItsLogAndItsRunningService) {
  ordered_json run = sim::runScenario(scenario("installed-and-running.json"), {"-silent"}, true);
  std::string log = run["log"];
  EXPECT_EQ(log.rfind("2026/11/02 09:12:44 Velkast service Setup 23.0.0", 0), 0u) << "appended, never truncated";
  EXPECT_NE(log.find("\n2026/12/15 14:30:00 Velkast service Setup 23.0.0"), std::string::npos);
  // Checks never repair: what was installed is neither changed nor removed by the session and the lock.
  EXPECT_TRUE(run["changes"]["services"].empty());
  EXPECT_TRUE(run["changes"]["registry"].empty());
  EXPECT_FALSE(run["changes"]["files"].contains("removed"));
  ordered_json full = sim::runScenario(scenario("installed-and-running.json"), {"-version"}, false);
  EXPECT_EQ(full["after"]["services"]["VelkastQEL"]["state"], "running");
  EXPECT_EQ(full["stdout"], "23.0.0\n");
}

TEST(ScenarioRunner, AttackedMachineIsRefusedAndLeftAlone) {
  ordered_json run = sim::runScenario(scenario("attacked-junction.json"), {}, true);
  EXPECT_EQ(run["exitCode"], 1);
  EXPECT_EQ(run["report"],
            "Velkast QEL Setup 23.0.0\r\nSetup initialization failed\r\n"
            "A machine installation path is redirected; existing files were preserved.");
  ASSERT_EQ(run["messageBoxes"].size(), 1u);
  EXPECT_EQ(run["messageBoxes"][0]["flags"], 16);
  EXPECT_TRUE(run["log"].is_null()) << "no log through the planted junction";
  for (const auto& [path, item] : run["changes"]["files"]["added"].items()) {
    EXPECT_EQ(path.find("Staging"), std::string::npos) << path << " was created through the junction";
    EXPECT_EQ(path.find("ProgramData"), std::string::npos) << path;
  }
  EXPECT_FALSE(run["changes"]["files"].contains("changed"));
}

TEST(ScenarioRunner, FaultsAndStandardInputFromTheDescription) {
  json description = scenario("fresh-windows10.json");
  description["faults"] = json::array({{{"call", "CreateDirectoryW"}, {"nth", 3}, {"code", 5}}});
  ordered_json run = sim::runScenario(description, {"-silent"}, true);
  EXPECT_EQ(run["report"], "Velkast QEL Setup 23.0.0\r\nSetup initialization failed\r\nAccess is denied.");

  description = scenario("fresh-windows10.json");
  description["stdin"] = std::string(32769, 'p');
  run = sim::runScenario(description, {"-silent", "-uninstall", "-pairing-stdin"}, true);
  EXPECT_EQ(run["exitCode"], 1);
  EXPECT_TRUE(run["report"].is_null());
}

TEST(ScenarioRunner, BadDescriptionsAreRejected) {
  for (const char* text : {R"({"clock": "yesterday"})", R"({"files": [{"content": "no path"}]})",
                           R"({"files": [{"path": "C:\\x", "sddl": "not sddl"}]})",
                           R"({"knownFolders": {"Music": "C:\\Music"}})"}) {
    EXPECT_THROW(sim::runScenario(json::parse(text), {}, true), sim::ScenarioError) << text;
  }
}

}  // namespace
}  // namespace velkast
