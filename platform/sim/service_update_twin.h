#pragma once
// The installed service's side of an approved update, for tests and the scenario runner: it places the
// new Setup in host-upgrade-{job} of the data folder, writes the update record, the approval receipt and
// the agent's state, answers for the system's PowerShell, and starts Setup as LocalSystem with the job in
// its environment. Everything it writes is owned by SYSTEM inside admin-only folders, as the service's
// files would be.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace velkast::sim {

class SimMachine;

struct ApprovedUpdatePlan {
  std::string job = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::string approvalId = "7c9e6679-7425-40de-944e-07fc1f90ae7b";
  std::string dataDir = "C:\\ProgramData\\Velkast\\QEL";
  std::string setupBytes = std::string("MZ") + std::string(6000, 's');  // the new Setup
  std::string agentDigest;  // of the agent that Setup carries; empty: 64 'a'
  std::string deviceId = "dev-station-1";
  std::string hub;  // empty: the public hub origin of the build
  std::string publisher = "Velkast";
  std::string mode = "overnight";
  std::int64_t budgetMinutes = 60;
  std::string fromVersion = "22.9.1";
  std::chrono::seconds startedBefore{60};       // started = now - this
  std::chrono::seconds expiresAfter{8 * 3600};  // expires_at = now + this
  // What the system's PowerShell answers to the signature check.
  std::uint32_t powershellExitCode = 0;
  bool powershellHangs = false;
};

// The three files as the service writes them, for tests to alter before they are written.
struct ApprovedUpdateFiles {
  nlohmann::ordered_json record;    // host-upgrade-attempt.json
  nlohmann::ordered_json approval;  // InstallReceipts\{approval id}.json
  nlohmann::ordered_json state;     // agent-state.json, merged into any state already there
};

ApprovedUpdateFiles approvedUpdateFiles(const ApprovedUpdatePlan& plan, platform::WallTime now);

// Where things were placed.
struct PreparedUpdate {
  std::string folder;        // dataDir\host-upgrade-{job}
  std::string setupPath;     // folder\Setup.exe
  std::string recordPath;
  std::string approvalPath;
  std::string statePath;
  std::string powershellPath;
};

// Writes the files (the plan's, or `files` when given), places Setup and scripts PowerShell; then Setup's
// process runs from the transaction folder as S-1-5-18 with VELKAST_HOST_UPGRADE_JOB set.
PreparedUpdate prepareApprovedUpdate(SimMachine& machine, const ApprovedUpdatePlan& plan);
PreparedUpdate prepareApprovedUpdate(SimMachine& machine, const ApprovedUpdatePlan& plan,
                                     const ApprovedUpdateFiles& files);

}  // namespace velkast::sim
