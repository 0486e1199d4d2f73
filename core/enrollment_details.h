#pragma once
// The station's optional details, as the agent is enrolled with them; their JSON form is in state/.
#include <optional>
#include <string>

namespace velkast {

struct enrollmentDetails {
  std::optional<std::string> DisplayLocation;  // shown instead of Site; never serialised
  std::string WindowsAccount;
  std::string Alias;
  std::string StationNumber;
  std::string Customer;
  std::string Site;
  std::string OwnerName;

  bool operator==(const enrollmentDetails&) const = default;
};

}  // namespace velkast
