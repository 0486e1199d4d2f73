#pragma once
// The JSON form of the station's optional details, as the agent is enrolled with them.
#include <string>

#include "core/enrollment_details.h"

namespace velkast {

namespace json {
class ObjectReader;
}

// The compact JSON form handed to the agent: windows_account, alias, station_number, customer, site,
// owner_name in this order, empty texts left out (all empty gives "{}").
std::string enrollmentDetailsJson(const enrollmentDetails& details);

// Reads the six serialised members from a decoded object; DisplayLocation stays unset.
void readEnrollmentDetails(json::ObjectReader& object, enrollmentDetails& details);

}  // namespace velkast
