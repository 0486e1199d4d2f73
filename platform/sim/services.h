#pragma once
// Placeholder until this area of the simulated machine is built: every call answers
// ERROR_CALL_NOT_IMPLEMENTED, so nothing can pass through it by accident.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.h"

namespace velkast::sim {

class SimMachine;

class SimServiceManager : public platform::ServiceManager {
 public:
  explicit SimServiceManager(SimMachine& machine) : machine_(machine) {}
  platform::SysResult<platform::Handle> openManager(std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::Handle> openService(platform::Handle, const std::string&, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::Handle> createService(platform::Handle, const std::string&, const platform::ServiceConfig&, const std::string&, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::ServiceConfig> queryConfig(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus changeConfig(platform::Handle, const platform::ServiceConfig&, const std::string&) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<std::string> queryDescription(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus setDescription(platform::Handle, const std::string&) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<bool> queryDelayedAutoStart(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus setDelayedAutoStart(platform::Handle, bool) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<std::uint32_t> querySidType(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus setSidType(platform::Handle, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::FailureActions> queryFailureActions(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus setFailureActions(platform::Handle, const platform::FailureActions&) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<bool> queryFailureActionsOnNonCrash(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus setFailureActionsOnNonCrash(platform::Handle, bool) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus start(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::ServiceStatus> control(platform::Handle, std::uint32_t) override { return platform::sysFail(kNotBuilt); }
  platform::SysResult<platform::ServiceStatus> queryStatus(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus remove(platform::Handle) override { return platform::sysFail(kNotBuilt); }
  platform::SysStatus close(platform::Handle) override { return platform::sysFail(kNotBuilt); }

 private:
  static constexpr WinCode kNotBuilt = 120;
  [[maybe_unused]] SimMachine& machine_;
};

}  // namespace velkast::sim
