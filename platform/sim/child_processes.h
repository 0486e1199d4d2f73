#pragma once
// Placeholder until this area of the simulated machine is built: every call answers
// ERROR_CALL_NOT_IMPLEMENTED, so nothing can pass through it by accident.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace velkast::sim {

class SimMachine;

class SimChildProcesses : public platform::ChildProcesses {
 public:
  explicit SimChildProcesses(SimMachine& machine) : machine_(machine) {}
  platform::ChildOutcome runHidden(const platform::ChildRequest&) override { return {false, kNotBuilt, false, 0, {}}; }

 private:
  static constexpr WinCode kNotBuilt = 120;
  [[maybe_unused]] SimMachine& machine_;
};

}  // namespace velkast::sim
