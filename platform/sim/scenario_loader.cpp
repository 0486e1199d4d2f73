#include "platform/sim/scenario_loader.h"

#include <chrono>
#include <iomanip>
#include <sstream>

#include "platform/sim/agent_twin.h"
#include "platform/sim/http.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry.h"
#include "platform/sim/service_update_twin.h"
#include "platform/sim/services.h"
#include "resources/carried_payload.h"
#include "support/text.h"

namespace velkast::sim {

namespace {

using nlohmann::json;

platform::WallTime parseTime(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) throw ScenarioError("clock: expected YYYY-MM-DDThh:mm:ssZ, got " + text);
  using namespace std::chrono;
  auto days = sys_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return days + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

platform::KnownFolder knownFolder(const std::string& name) {
  using platform::KnownFolder;
  if (name == "ProgramFiles") return KnownFolder::ProgramFiles;
  if (name == "ProgramData") return KnownFolder::ProgramData;
  if (name == "CommonPrograms") return KnownFolder::CommonPrograms;
  if (name == "Desktop") return KnownFolder::Desktop;
  if (name == "LocalAppData") return KnownFolder::LocalAppData;
  throw ScenarioError("knownFolders: unknown folder " + name);
}

// Deterministic filler for files given by size and seed.
std::string seededBytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

void loadFile(SimMachine& m, const json& f) {
  const std::string path = f.at("path").get<std::string>();
  const std::string sddl = f.value("sddl", "");
  if (f.contains("junction")) {
    m.files.addJunction(path, f["junction"].get<std::string>(), sddl);
  } else if (f.contains("symlink")) {
    m.files.addSymlink(path, f["symlink"].get<std::string>(), f.value("folder", false), sddl);
  } else if (f.contains("hardLinkTo")) {
    m.files.addHardLink(path, f["hardLinkTo"].get<std::string>());
  } else if (f.value("folder", false)) {
    m.files.addFolder(path, sddl);
  } else {
    std::string content = f.contains("size") ? seededBytes(f["size"].get<std::size_t>(), f.value("seed", 1ull))
                                             : f.value("content", "");
    m.files.addFile(path, std::move(content), sddl);
  }
  if (f.contains("owner")) {
    SimNode* n = m.files.node(path);
    n->owner = f["owner"].is_null() ? std::optional<std::string>() : f["owner"].get<std::string>();
  }
  for (const auto& attribute : f.value("attributes", json::array())) {
    std::string a = attribute.get<std::string>();
    SimNode* n = m.files.node(path);
    if (a == "readonly") n->extraAttributes |= platform::file::kAttributeReadOnly;
    else if (a == "hidden") n->extraAttributes |= platform::file::kAttributeHidden;
    else throw ScenarioError("files: unknown attribute " + a);
  }
}

std::vector<std::uint8_t> registryData(const json& v, std::uint32_t& kind) {
  std::vector<std::uint8_t> data;
  if (v.contains("string")) {
    kind = v.value("type", 1u);
    std::u16string text = utf16(v["string"].get<std::string>());
    for (char16_t u : text) {
      data.push_back(static_cast<std::uint8_t>(u & 0xFF));
      data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  } else if (v.contains("dword")) {
    kind = v.value("type", 4u);
    std::uint32_t d = v["dword"].get<std::uint32_t>();
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
  } else if (v.contains("hex")) {
    kind = v.at("type").get<std::uint32_t>();
    std::string hex = v["hex"].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  } else {
    throw ScenarioError("registry: a value needs string, dword or hex");
  }
  return data;
}

ServiceScript serviceScript(const json& s) {
  ServiceScript script;
  script.refuseStartWith = s.value("refuseStartWith", 0u);
  script.startPolls = s.value("startPolls", 0u);
  script.startTime = std::chrono::milliseconds(s.value("startMs", 0));
  script.failStartWith = s.value("failStartWith", 0u);
  script.refuseStop = s.value("refuseStop", false);
  script.stopPolls = s.value("stopPolls", 0u);
  script.stopTime = std::chrono::milliseconds(s.value("stopMs", 0));
  script.neverStops = s.value("neverStops", false);
  return script;
}

void loadService(SimMachine& m, const json& s) {
  platform::ServiceConfig config;
  config.binaryPath = s.at("binaryPath").get<std::string>();
  config.displayName = s.value("displayName", "");
  config.startType = s.value("startType", platform::svc::kAutoStart);
  config.serviceType = s.value("serviceType", platform::svc::kWin32OwnProcess);
  config.errorControl = s.value("errorControl", platform::svc::kErrorNormal);
  config.account = s.value("account", "LocalSystem");
  config.dependencies = s.value("dependencies", std::vector<std::string>{});
  ServiceScript script = serviceScript(s.value("script", json::object()));
  const std::string name = s.at("name").get<std::string>();
  SimService& service = s.value("state", "stopped") == "running" ? m.services().addRunningService(name, config, script)
                                                                 : m.services().addService(name, config, script);
  service.description = s.value("description", "");
  service.sidType = s.value("sidType", 0u);
  service.delayedAutoStart = s.value("delayedAutoStart", false);
  service.failureActionsOnNonCrash = s.value("failureActionsOnNonCrash", false);
  if (s.contains("failureActions")) {
    service.failureActions.resetPeriodSeconds = s["failureActions"].value("resetSeconds", 0u);
    for (const auto& a : s["failureActions"].value("actions", json::array())) {
      service.failureActions.actions.push_back({a.value("type", 0u), a.value("delayMs", 0u)});
    }
  }
}

AgentTwinKnobs agentKnobs(const json& a) {
  AgentTwinKnobs k;
  k.port = a.value("port", k.port);
  k.failsInitialization = a.value("failsInitialization", false);
  k.failsPairing = a.value("failsPairing", false);
  k.hangsInitialization = a.value("hangsInitialization", false);
  k.neverAnswers = a.value("neverAnswers", false);
  k.writesNoSession = a.value("writesNoSession", false);
  k.startTime = std::chrono::milliseconds(a.value("startMs", 300));
  k.stopTime = std::chrono::milliseconds(a.value("stopMs", 500));
  k.refusesStop = a.value("refusesStop", false);
  k.failsStartWith = a.value("failsStartWith", 0u);
  k.version = a.value("version", k.version);
  k.connectionState = a.value("connectionState", k.connectionState);
  if (a.contains("token")) k.token = a["token"].get<std::string>();
  return k;
}

// The installed service's preparation of an approved update (service_update_twin.h).
ApprovedUpdatePlan approvedUpdatePlan(const json& u) {
  ApprovedUpdatePlan p;
  p.job = u.value("job", p.job);
  p.approvalId = u.value("approvalId", p.approvalId);
  if (u.contains("setupSize")) p.setupBytes = seededBytes(u["setupSize"].get<std::size_t>(), u.value("setupSeed", 7ull));
  // By default the update carries the agent this Setup carries.
  p.agentDigest = u.value("agentDigest", trimSpace(carriedPayload().agentDigest));
  p.deviceId = u.value("deviceId", p.deviceId);
  p.hub = u.value("hub", p.hub);
  p.publisher = u.value("publisher", p.publisher);
  p.mode = u.value("mode", p.mode);
  p.budgetMinutes = u.value("budgetMinutes", p.budgetMinutes);
  p.fromVersion = u.value("fromVersion", p.fromVersion);
  p.startedBefore = std::chrono::seconds(u.value("startedBeforeSeconds", p.startedBefore.count()));
  p.expiresAfter = std::chrono::seconds(u.value("expiresAfterSeconds", p.expiresAfter.count()));
  p.powershellExitCode = u.value("powershellExitCode", p.powershellExitCode);
  p.powershellHangs = u.value("powershellHangs", p.powershellHangs);
  return p;
}

void loadEndpoint(SimMachine& m, const json& e) {
  SimHttpReply reply;
  reply.status = e.value("status", 200u);
  reply.body = e.value("body", "");
  reply.delay = std::chrono::milliseconds(e.value("delayMs", 0));
  if (e.contains("redirect")) reply = SimHttpReply::redirect(e["redirect"].get<std::string>(), e.value("status", 302u));
  const std::string host = e.value("host", "127.0.0.1");
  const auto port = e.at("port").get<std::uint16_t>();
  if (e.value("refused", false)) return;  // nothing listens: connections are refused
  m.http().serve(host, port, [reply](const SimHttpExchange&) { return reply; });
}

}  // namespace

void loadScenario(SimMachine& m, const json& d, const std::vector<std::string>& setupArguments) {
  try {
    if (d.contains("clock")) m.clock.setWallTime(parseTime(d["clock"].get<std::string>()));
    m.clock.timeZone = d.value("timeZone", m.clock.timeZone);
    if (d.contains("token")) {
      m.process.elevated = d["token"].value("elevated", true);
      m.process.userSid = d["token"].value("userSid", m.process.userSid);
    }
    for (const auto& [name, path] : d.value("knownFolders", json::object()).items()) {
      if (path.is_null()) {
        m.system.rawFolders[knownFolder(name)] = {static_cast<std::int32_t>(0x80070002), true, {}};
      } else {
        m.system.folders[knownFolder(name)] = path.get<std::string>();
      }
    }
    m.system.hostName = d.value("computerName", m.system.hostName);
    if (d.contains("windowsVersion")) {
      const json& v = d["windowsVersion"];
      m.system.version = {true, 0, v.value("major", 10u), v.value("minor", 0u), v.value("build", 19045u)};
    }
    for (const auto& f : d.value("files", json::array())) loadFile(m, f);
    for (const auto& v : d.value("registry", json::array())) {
      std::uint32_t kind = 0;
      auto data = registryData(v, kind);
      auto root = v.value("root", "HKLM") == "HKCU" ? platform::RegistryRoot::CurrentUser : platform::RegistryRoot::LocalMachine;
      m.registry().putValue(root, v.at("key").get<std::string>(), v.at("name").get<std::string>(), kind, std::move(data));
    }
    if (d.contains("agent")) {
      const json& a = d["agent"];
      installAgentTwin(m, a.value("path", "C:\\Program Files\\Velkast\\QEL\\Velkast-QEL-Agent.exe"), agentKnobs(a));
    }
    for (const auto& s : d.value("services", json::array())) loadService(m, s);
    for (const auto& e : d.value("endpoints", json::array())) loadEndpoint(m, e);
    if (d.contains("approvedUpdate")) prepareApprovedUpdate(m, approvedUpdatePlan(d["approvedUpdate"]));
    for (const auto& [name, value] : d.value("environment", json::object()).items()) {
      m.process.environment[name] = value.get<std::string>();
    }
    m.process.standardInput = d.value("stdin", "");
    m.process.args.resize(1);
    m.process.args.insert(m.process.args.end(), setupArguments.begin(), setupArguments.end());
    // Faults last, so building the machine uses none of them.
    for (const auto& f : d.value("faults", json::array())) {
      const std::string call = f.at("call").get<std::string>();
      unsigned nth = f.value("nth", 1u);
      if (nth != 0) nth += m.faults.uses(call);  // counted from the start of the run; 0 is every use
      if (f.contains("unexpected")) m.faults.injectUnexpected(call, nth, f["unexpected"].get<std::string>());
      else m.faults.inject(call, nth, f.at("code").get<WinCode>());
    }
  } catch (const json::exception& e) {
    throw ScenarioError(std::string("machine description: ") + e.what());
  } catch (const std::invalid_argument& e) {
    throw ScenarioError(std::string("machine description: ") + e.what());
  }
}

}  // namespace velkast::sim
