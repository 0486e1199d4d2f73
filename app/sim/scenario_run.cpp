#include "app/sim/scenario_run.h"

#include "app/run_setup.h"
#include "app/sim/wizard_technician.h"
#include "platform/sim/activity_report.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_report.h"
#include "platform/sim/report_text.h"
#include "platform/sim/scenario_loader.h"
#include "support/win_path.h"

namespace velkast::sim {

namespace {

using nlohmann::ordered_json;

// A file's text, or null when it does not exist.
ordered_json textOf(const SimMachine& m, const std::string& path) {
  if (!m.files.exists(path)) return nullptr;
  return m.files.content(path);
}

std::string folderOf(const SimMachine& m, platform::KnownFolder id) {
  auto it = m.system.folders.find(id);
  return it == m.system.folders.end() ? std::string() : it->second;
}

}  // namespace

ordered_json runScenario(const nlohmann::json& description, const std::vector<std::string>& setupArguments,
                         bool diffOnly) {
  SimMachine machine;
  loadScenario(machine, description, setupArguments);
  WizardTechnician technician(machine, description);
  ordered_json before = describeMachine(machine);

  ordered_json out;
  out["arguments"] = setupArguments;
  try {
    out["exitCode"] = runSetup();
  } catch (const std::exception& e) {
    // A fault before the entry routine's handler is armed ends the process as a crash would.
    out["exitCode"] = nullptr;
    out["crash"] = e.what();
  }
  technician.finish();
  out["stdout"] = machine.process.standardOutput;
  out["stderr"] = machine.process.standardError;
  ordered_json boxes = ordered_json::array();
  for (const auto& box : machine.ui.shown) boxes.push_back({{"title", box.title}, {"text", box.text}, {"flags", box.flags}});
  out["messageBoxes"] = boxes;
  out["pages"] = technician.pages();
  out["user"] = technician.actions();
  const std::string programData = folderOf(machine, platform::KnownFolder::ProgramData);
  const std::string desktop = folderOf(machine, platform::KnownFolder::Desktop);
  out["log"] = textOf(machine, joinPath(programData, {"Velkast", "QEL", "Logs", "Setup-v23.log"}));
  out["report"] = textOf(machine, joinPath(desktop, {"Velkast-QEL-Installation-Error-v23.txt"}));
  out["children"] = describeChildRuns(machine);
  out["http"] = describeHttpRequests(machine);
  out["shortcuts"] = describeShortcuts(machine);
  ordered_json after = describeMachine(machine);
  if (diffOnly) out["changes"] = diffMachines(before, after);
  else out["after"] = after;
  keepBytes(out);
  return out;
}

}  // namespace velkast::sim
