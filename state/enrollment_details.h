#pragma once
// The station's optional details, as the agent is enrolled with them.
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

namespace json {
class ObjectReader;
}

// The compact JSON form handed to the agent: windows_account, alias, station_number, customer, site,
// owner_name in this order, empty texts left out (all empty gives "{}").
std::string enrollmentDetailsJson(const enrollmentDetails& details);

// Reads the six serialised members from a decoded object; DisplayLocation stays unset.
void readEnrollmentDetails(json::ObjectReader& object, enrollmentDetails& details);

}  // namespace velkast
