#pragma once
// Placeholder until this area of the simulated machine is built: every call answers
// ERROR_CALL_NOT_IMPLEMENTED, so nothing can pass through it by accident.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http.h"

namespace velkast::sim {

class SimMachine;

class SimHttp : public platform::Http {
 public:
  explicit SimHttp(SimMachine& machine) : machine_(machine) {}
  std::expected<platform::HttpResponse, platform::HttpFailure> send(const platform::HttpRequest&) override { return std::unexpected(platform::HttpFailure{"WinHttpOpen", kNotBuilt}); }

 private:
  static constexpr WinCode kNotBuilt = 120;
  [[maybe_unused]] SimMachine& machine_;
};

}  // namespace velkast::sim
