#pragma once
// What an installation left on the real (Wine) machine, read back the way Windows shows it: the service
// through the service manager (its config2 settings through the harness's stand-in), the agent's status
// answer over the loopback, the Apps-and-Features values, the files with their digests and kept lists,
// and the shortcuts through the shell's COM objects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/registry_journal.h"
#include "install/service_definition.h"
#include "platform/services.h"

namespace velkast::winetest {

struct InstalledService {
  platform::ServiceStatus status;
  platform::ServiceConfig config;
  serviceDefinition definition;  // config, description, delayed start, SID type
  recoverySettings recovery;
};

struct InstalledFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::string security;  // owner and list as SDDL, as the harness answers
  bool operator==(const InstalledFile&) const = default;
};

struct InstalledShortcut {
  std::string path;
  std::string target;
  std::string arguments;
};

struct InstalledMachine {
  std::optional<InstalledService> service;  // none when VelkastQEL is not registered
  std::uint32_t statusCode = 0;             // of GET /api/status; 0 when the agent did not answer
  std::string statusBody;
  std::vector<std::pair<std::string, registryValue>> values;  // the nine, in their order
  std::vector<InstalledFile> files;  // under the install folder and the data folder, Logs left out
  std::vector<InstalledShortcut> shortcuts;
};

struct MachinePlaces {
  std::string installDir;  // Program Files\Velkast\QEL
  std::string dataDir;     // ProgramData\Velkast\QEL
  std::string programs;    // the all-users Start-menu folder "Velkast QEL"
};
MachinePlaces machinePlaces();

// Reads everything with the harness's port installed for the reading.
InstalledMachine readInstalledMachine();
// The agent's status answer: GET /api/status with the token of local-session.json.
std::pair<std::uint32_t, std::string> agentStatus(const std::string& dataDir);
// For people: one line per fact.
std::string describe(const InstalledMachine& machine);

}  // namespace velkast::winetest
