#pragma once
// Placeholder until this area of the simulated machine is built: every call answers
// ERROR_CALL_NOT_IMPLEMENTED, so nothing can pass through it by accident.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace velkast::sim {

class SimMachine;

class SimRegistry : public platform::Registry {
 public:
  explicit SimRegistry(SimMachine& machine) : machine_(machine) {}
  platform::SysResult<platform::Handle> openKey(platform::RegistryRoot, const std::string&, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::Handle> createKey(platform::RegistryRoot, const std::string&, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::RegistryValueInfo> queryValueInfo(platform::Handle, const std::string&) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::RegistryData> queryValue(platform::Handle, const std::string&, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus setValue(platform::Handle, const std::string&, std::uint32_t, const std::vector<std::uint8_t>&) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus deleteValue(platform::Handle, const std::string&) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus closeKey(platform::Handle) override { return platform::sysFail(kNotBuilt); }

 private:
  static constexpr WinCode kNotBuilt = 120;
  [[maybe_unused]] SimMachine& machine_;
};

}  // namespace velkast::sim
