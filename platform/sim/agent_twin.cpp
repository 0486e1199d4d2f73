#include "platform/sim/agent_twin.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/sim/child_processes.h"
#include "platform/sim/http.h"
#include "platform/sim/machine.h"
#include "platform/sim/services.h"
#include "support/win_path.h"
#include "update/upgrade_build_settings.h"

namespace velkast::sim {

namespace {

using nlohmann::json;

// The agent runs as LocalSystem: what it writes is owned by SYSTEM and inherits the data folder's list.
void writeAsSystem(SimMachine& m, const std::string& path, const std::string& content) {
  std::string previous = m.files.creatorOwner;
  m.files.creatorOwner = platform::sid::kSystem;
  m.files.addFile(path, content);
  m.files.creatorOwner = previous;
}

json readState(SimMachine& m, const std::string& path) {
  if (!m.files.exists(path)) return json::object();
  json state = json::parse(m.files.content(path), nullptr, false);
  return state.is_object() ? state : json::object();
}

bool hasArgument(const ChildInvocation& run, const std::string& arg) {
  for (std::size_t i = 1; i < run.arguments.size(); ++i) {
    if (run.arguments[i] == arg) return true;
  }
  return false;
}

ChildScript failWith(const std::string& text) {
  ChildScript s;
  s.writes.push_back({ChildStream::Error, text});
  s.exitCode = 1;
  s.runTime = std::chrono::milliseconds(200);
  return s;
}

ChildScript runSetupSwitch(SimMachine& m, const AgentTwinKnobs& k, const ChildInvocation& run) {
  const std::string statePath = joinPath(k.dataDir, {"agent-state.json"});
  ChildScript done;
  done.runTime = std::chrono::milliseconds(400);
  if (hasArgument(run, "--initialize-service") && hasArgument(run, "--setup-details-stdin")) {
    if (k.hangsInitialization) {
      ChildScript hang;
      hang.writes.push_back({ChildStream::Output, "initializing the station service\n"});
      hang.neverEnds = true;
      return hang;
    }
    if (k.failsInitialization) return failWith("agent initialization failed: the data folder could not be prepared\n");
    json details = json::parse(run.input, nullptr, false);
    if (!details.is_object()) return failWith("setup details are not a JSON object\n");
    json state = readState(m, statePath);
    state["config"]["managed_service"] = true;
    state["config"]["automatic_enrollment"]["details"] = details;
    if (details.contains("windows_account")) state["config"]["windows_account"] = details["windows_account"];
    state["config"]["manual_enrollment"] = hasArgument(run, "--manual-enrollment");
    writeAsSystem(m, statePath, state.dump(2));
    done.writes.push_back({ChildStream::Output, "station service initialized\n"});
    return done;
  }
  if (hasArgument(run, "--pair-service-stdin")) {
    if (k.failsPairing) return failWith("pairing code was not accepted\n");
    if (run.input.empty()) return failWith("no pairing code on standard input\n");
    json state = readState(m, statePath);
    if (!hasArgument(run, "--replace-pairing") && state["config"].contains("device_id") &&
        !state["config"]["device_id"].get<std::string>().empty()) {
      return failWith("this station is already paired; use --replace-pairing\n");
    }
    state["config"]["device_id"] = "dev-" + std::to_string(run.input.size()) + "-twin";
    state["config"]["protected_token"] = "protected:" + std::string(32, 'c');
    state["config"]["hub"] = std::string(kPermittedHubOrigins[0]);  // as the sample agent records it
    writeAsSystem(m, statePath, state.dump(2));
    done.writes.push_back({ChildStream::Output, "station paired\n"});
    return done;
  }
  return failWith("unknown command line\n");
}

class AgentService : public ServiceBehaviour {
 public:
  AgentService(AgentTwinKnobs knobs, std::string agentPath) : k_(std::move(knobs)), agentPath_(std::move(agentPath)) {}

  ServiceScript starting(SimMachine&, const SimService& service) override {
    ServiceScript s = service.script;
    s.startTime = k_.startTime;
    s.stopTime = k_.stopTime;
    s.refuseStop = k_.refusesStop;
    s.failStartWith = k_.failsStartWith;
    return s;
  }

  void running(SimMachine& m, const SimService&) override {
    if (k_.writesNoSession) return;
    json session = {{"url", "http://127.0.0.1:" + std::to_string(k_.port)}, {"token", k_.token}};
    writeAsSystem(m, joinPath(k_.dataDir, {"local-session.json"}), session.dump());
    AgentTwinKnobs knobs = k_;
    if (!k_.brokenImage.empty() && m.files.content(agentPath_) == k_.brokenImage) knobs.neverAnswers = true;
    const std::string statePath = joinPath(k_.dataDir, {"agent-state.json"});
    SimMachine* machine = &m;
    m.http().serve(k_.port, [knobs, statePath, machine](const SimHttpExchange& ex) {
      SimHttpReply reply;
      if (knobs.neverAnswers) {
        reply.delay = std::chrono::seconds(30);
        return reply;
      }
      if (ex.header("Authorization") != "Bearer " + knobs.token) return SimHttpReply::withStatus(401);
      if (ex.method == "POST" && ex.path == "/api/ping") return SimHttpReply::ok("{\"ok\":true}");
      if (ex.method == "GET" && ex.path == "/api/status") {
        json state = readState(*machine, statePath);
        std::string device = state["config"].value("device_id", "");
        bool enrolled = !device.empty() && !state["config"].value("protected_token", "").empty();
        json status = {{"version", knobs.version},
                       {"device_id", device},
                       {"enrolled", enrolled},
                       {"connection_state", knobs.connectionState}};
        return SimHttpReply::ok(status.dump());
      }
      if (ex.method == "POST" && ex.path == "/api/shutdown") return SimHttpReply::ok("{\"ok\":true}");
      return SimHttpReply::withStatus(404);
    });
  }

  void stopped(SimMachine& m, const SimService&) override { m.http().stop(k_.port); }

 private:
  AgentTwinKnobs k_;
  std::string agentPath_;
};

}  // namespace

void installAgentTwin(SimMachine& machine, const std::string& agentPath, const AgentTwinKnobs& knobs) {
  machine.children().setProgram(agentPath, [knobs](SimMachine& m, const ChildInvocation& run) {
    return runSetupSwitch(m, knobs, run);
  });
  machine.services().setBehaviour(agentPath, std::make_shared<AgentService>(knobs, agentPath));
}

}  // namespace velkast::sim
