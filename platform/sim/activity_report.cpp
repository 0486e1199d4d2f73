#include "platform/sim/activity_report.h"

#include "platform/sim/child_processes.h"
#include "platform/sim/http.h"
#include "platform/sim/machine.h"
#include "platform/sim/shell.h"

namespace velkast::sim {

using nlohmann::ordered_json;

ordered_json describeChildRuns(SimMachine& m) {
  ordered_json runs = ordered_json::array();
  for (const ChildRun& run : m.children().runs()) {
    ordered_json item;
    item["executable"] = run.executable;
    item["commandLine"] = run.commandLine;
    item["arguments"] = std::vector<std::string>(run.arguments.begin() + (run.arguments.empty() ? 0 : 1), run.arguments.end());
    item["stdin"] = run.input;
    ordered_json added = ordered_json::object();
    for (const auto& [name, value] : run.addedEnvironment) added[name] = value;
    item["addedEnvironment"] = added;
    item["workingDirectory"] = run.workingDirectory;
    item["timeoutMs"] = run.timeout.count();
    item["exitCode"] = run.exitCode;
    item["timedOut"] = run.timedOut;
    runs.push_back(std::move(item));
  }
  return runs;
}

ordered_json describeHttpRequests(SimMachine& m) {
  ordered_json requests = ordered_json::array();
  for (const SimHttpExchange& ex : m.http().exchanges) {
    ordered_json item;
    const std::string host = ex.host.find(':') == std::string::npos ? ex.host : "[" + ex.host + "]";
    item["method"] = ex.method;
    item["url"] = "http://" + host + ":" + std::to_string(ex.port) + ex.path;
    item["userAgent"] = ex.userAgent;
    ordered_json headers = ordered_json::array();
    for (const auto& [name, value] : ex.headers) headers.push_back({{"name", name}, {"value", value}});
    item["headers"] = headers;
    item["answered"] = ex.answered;
    if (ex.failedCall.empty()) {
      item["status"] = ex.status;
      item["bodySize"] = ex.bodyBytes;  // of the answer, as far as Setup read it (the port's requests have none)
    } else {
      item["failure"] = {{"call", ex.failedCall}, {"code", ex.failureCode}};
    }
    requests.push_back(std::move(item));
  }
  return requests;
}

ordered_json describeShortcuts(SimMachine& m) {
  ordered_json links = ordered_json::object();
  for (const auto& [key, n] : m.files.nodes()) {
    if (n.directory || n.isReparse()) continue;
    auto link = SimShell::decodeLink(*n.data);
    if (!link) continue;
    links[n.path] = {{"target", link->target},           {"arguments", link->arguments},
                     {"workingDirectory", link->workingDirectory}, {"description", link->description},
                     {"iconPath", link->iconPath},       {"iconIndex", link->iconIndex},
                     {"showCommand", link->showCommand}};
  }
  return links;
}

}  // namespace velkast::sim
