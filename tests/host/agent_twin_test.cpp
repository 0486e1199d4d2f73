#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/http.h"
#include "platform/port.h"
#include "platform/services.h"
#include "platform/sim/agent_twin.h"
#include "platform/sim/child_processes.h"
#include "platform/sim/machine.h"
#include "platform/sim/services.h"
#include "update/upgrade_build_settings.h"

namespace velkast {
namespace {

constexpr const char* kAgent = "C:\\Program Files\\Velkast\\QEL\\Velkast-QEL-Agent.exe";

struct TwinMachine {
  sim::SimMachine m;
  explicit TwinMachine(sim::AgentTwinKnobs knobs = {}) {
    m.files.addFolder("C:\\Program Files\\Velkast");
    m.files.addFolder("C:\\Program Files\\Velkast\\QEL");
    m.files.addFile(kAgent, "MZ agent");
    m.files.addFolder("C:\\ProgramData\\Velkast", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    m.files.addFolder("C:\\ProgramData\\Velkast\\QEL", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    sim::installAgentTwin(m, kAgent, knobs);
  }
  platform::ChildOutcome run(const std::string& args, const std::string& input) {
    platform::ChildRequest r;
    r.executable = kAgent;
    r.commandLine = std::string("\"") + kAgent + "\" " + args;
    r.input = input;
    r.timeout = std::chrono::seconds(35);
    return platform::os().children->runHidden(r);
  }
};

TEST(AgentTwin, InitializesAndPairsThroughItsCommandLines) {
  TwinMachine t;
  auto init = t.run("--initialize-service --setup-details-stdin --manual-enrollment", R"({"alias":"Front desk"})");
  EXPECT_TRUE(init.started);
  EXPECT_EQ(init.exitCode, 0u) << init.output;
  auto pair = t.run("--pair-service-stdin", "PAIR-1234");
  EXPECT_EQ(pair.exitCode, 0u) << pair.output;
  auto again = t.run("--pair-service-stdin", "PAIR-1234");
  EXPECT_EQ(again.exitCode, 1u) << "a second pairing needs the replace switch";
  auto state = nlohmann::json::parse(t.m.files.content("C:\\ProgramData\\Velkast\\QEL\\agent-state.json"));
  EXPECT_EQ(state["config"]["managed_service"], true);
  EXPECT_EQ(state["config"]["automatic_enrollment"]["details"]["alias"], "Front desk");
  EXPECT_FALSE(state["config"]["device_id"].get<std::string>().empty());
  EXPECT_EQ(state["config"]["hub"], std::string(kPermittedHubOrigins[0]));  // what the update checks permit
  EXPECT_EQ(t.m.files.node("C:\\ProgramData\\Velkast\\QEL\\agent-state.json")->owner, platform::sid::kSystem);
}

TEST(AgentTwin, ServiceWritesItsSessionAndAnswersWithTheToken) {
  TwinMachine t;
  auto& scm = *platform::os().services;
  platform::ServiceConfig config;
  config.binaryPath = std::string("\"") + kAgent + "\" --service";
  auto manager = scm.openManager(platform::svc::kManagerAllAccess);
  ASSERT_TRUE(manager);
  auto service = scm.createService(*manager, "VelkastQEL", config, "", platform::svc::kServiceAllAccess);
  ASSERT_TRUE(service);
  ASSERT_TRUE(scm.start(*service));
  for (int i = 0; i < 20; ++i) {
    if (scm.queryStatus(*service)->state == platform::svc::kRunning) break;
    t.m.clock.sleep(std::chrono::milliseconds(150));
  }
  ASSERT_EQ(scm.queryStatus(*service)->state, platform::svc::kRunning);
  auto session = nlohmann::json::parse(t.m.files.content("C:\\ProgramData\\Velkast\\QEL\\local-session.json"));
  EXPECT_EQ(session["url"], "http://127.0.0.1:49731");

  platform::HttpRequest ping;
  ping.method = "POST";
  ping.host = "127.0.0.1";
  ping.port = 49731;
  ping.path = "/api/ping";
  EXPECT_EQ(platform::os().http->send(ping)->status, 401u);
  ping.headers = {{"Authorization", "Bearer " + session["token"].get<std::string>()}};
  EXPECT_EQ(platform::os().http->send(ping)->status, 200u);

  ASSERT_TRUE(scm.control(*service, platform::svc::kControlStop));
  t.m.clock.sleep(std::chrono::seconds(1));
  EXPECT_EQ(scm.queryStatus(*service)->state, platform::svc::kStopped);
  EXPECT_FALSE(platform::os().http->send(ping)) << "nothing listens after the stop";
  (void)scm.close(*service);
  (void)scm.close(*manager);
}

}  // namespace
}  // namespace velkast
