#pragma once
// Placeholder until this area of the simulated machine is built: every call answers
// ERROR_CALL_NOT_IMPLEMENTED, so nothing can pass through it by accident.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace velkast::sim {

class SimMachine;

class SimShell : public platform::Shell {
 public:
  explicit SimShell(SimMachine& machine) : machine_(machine) {}
  std::expected<void, platform::ShellLinkFailure> saveShellLink(const platform::ShellLinkSpec&, const std::string&) override { return std::unexpected(platform::ShellLinkFailure{}); }

 private:
  static constexpr WinCode kNotBuilt = 120;
  [[maybe_unused]] SimMachine& machine_;
};

}  // namespace velkast::sim
