/*
 * One table of keys and field pointers drives both writing and reading, so the two directions
 * cannot disagree on a key. A row added there reaches both functions.
 */
#include "state/enrollment_details.h"

#include <nlohmann/json.hpp>

#include "support/json_decode.h"

namespace velkast {

namespace {
struct Member {
  const char* key;
  std::string enrollmentDetails::*field;
};
// The order of the serialised form.
constexpr Member kMembers[] = {
    {"windows_account", &enrollmentDetails::WindowsAccount},
    {"alias", &enrollmentDetails::Alias},
    {"station_number", &enrollmentDetails::StationNumber},
    {"customer", &enrollmentDetails::Customer},
    {"site", &enrollmentDetails::Site},
    {"owner_name", &enrollmentDetails::OwnerName},
};
}  // namespace

std::string enrollmentDetailsJson(const enrollmentDetails& details) {
  // An ordered object keeps insertion order, so the table's order reaches the text; the default
  // json type would sort the keys.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Member& m : kMembers) {
    const std::string& value = details.*m.field;
    if (!value.empty()) object[m.key] = value;
  }
  // Invalid UTF-8 in a value becomes U+FFFD; the default handler would throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void readEnrollmentDetails(json::ObjectReader& object, enrollmentDetails& details) {
  for (const Member& m : kMembers) object.text(m.key, details.*m.field);
}

}  // namespace velkast
