/*
 * Starts Setup and cuts out of its log the part that belongs to that run. The paths all derive
 * from one cached lookup of the machine's places, and the readers give empty text when a file
 * cannot be read, so a first run without a log works too.
 */
#include "harness/setup_runs.h"

#include <chrono>

#include "core/file_io.h"
#include "harness/wine_paths.h"
#include "support/sha256.h"
#include "support/win_path.h"

namespace velkast::winetest {

const MachinePlaces& places() {
  static const MachinePlaces found = machinePlaces();
  return found;
}

installPaths paths() {
  installPaths p;
  p.dir = places().installDir;
  p.agent = joinPath(p.dir, {"Velkast-QEL-Agent.exe"});
  p.setup = joinPath(p.dir, {"Velkast-QEL-Setup-v23.exe"});
  p.programs = places().programs;
  p.log = joinPath(places().dataDir, {"Logs", "Setup-v23.log"});
  return p;
}

std::string logText() { return readWholeFile(paths().log).value_or(""); }

std::string stateText() { return readWholeFile(joinPath(places().dataDir, {"agent-state.json"})).value_or(""); }

std::string fileSha(const std::string& path) { return sha256Hex(readWholeFile(path).value_or("")); }

SetupRun runSetup(const std::vector<std::string>& arguments, std::string program) {
  if (program.empty()) program = builtProgram("VELKAST_WINE_HARNESS_EXE");
  std::size_t before = logText().size();
  SetupRun run;
  auto started = std::chrono::steady_clock::now();
  run.child = runDetached(program, arguments);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string log = logText();
  // A log grown from 500 to 620 bytes gives the last 120; one now shorter than before was
  // replaced, so all of it counts.
  run.logged = log.size() >= before ? log.substr(before) : log;
  return run;
}

}  // namespace velkast::winetest
