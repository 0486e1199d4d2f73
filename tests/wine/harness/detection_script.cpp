#include "harness/detection_script.h"

#include <cstdlib>
#include <regex>

#include "core/file_io.h"
#include "core/machine_lookups.h"
#include "harness/wine_child.h"
#include "harness/wine_paths.h"

namespace velkast::winetest {

namespace {

std::string scriptPath() {
  const char* linuxPath = std::getenv("VELKAST_DETECT_CMD");
  return linuxPath ? windowsPathOf(linuxPath) : "";
}

}  // namespace

DetectionAnswer runDetectionScript() {
  DetectionAnswer answer;
  auto system = systemDirectory();
  std::string script = scriptPath();
  if (!system || script.empty()) return answer;
  ChildRun run = runChild(*system + "\\cmd.exe", {"/c", script}, "", 60000);
  answer.ran = run.started && !run.timedOut;
  answer.exitCode = run.exitCode;
  answer.line = run.standardOutput + run.standardError;
  while (!answer.line.empty() && (answer.line.back() == '\n' || answer.line.back() == '\r')) answer.line.pop_back();
  return answer;
}

std::string detectionScriptRelease() {
  std::string text = readWholeFile(scriptPath()).value_or("");
  std::string parts[3];
  const char* names[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::smatch found;
    std::regex line(std::string("\nset \"release_") + names[i] + "=([0-9]+)\"\r\n");
    if (!std::regex_search(text, found, line)) return "";
    parts[i] = found[1];
  }
  return parts[0] + "." + parts[1] + "." + parts[2];
}

}  // namespace velkast::winetest
