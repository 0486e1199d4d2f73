#pragma once
// Runs of the harness build of Setup as a script starts it, with what each run appended to the setup log.
#include <string>
#include <vector>

#include "harness/installed_machine.h"
#include "harness/wine_child.h"
#include "core/session.h"

namespace velkast::winetest {

inline constexpr const char* kCommitLine =
    "Service installation committed; original user data and verified backups are retained.";

// The places the installation uses on this prefix, looked up once.
const MachinePlaces& places();
installPaths paths();
std::string logText();
// agent-state.json as it is now ("" when missing).
std::string stateText();
std::string fileSha(const std::string& path);

// A run of Setup, its wall time from start to exit, and what it appended to the setup log.
struct SetupRun {
  ChildRun child;
  std::string logged;
  double seconds = 0;
};

// Runs `program` (the harness build when empty) with `arguments`, detached, as a script starts Setup.
SetupRun runSetup(const std::vector<std::string>& arguments, std::string program = "");

}  // namespace velkast::winetest
