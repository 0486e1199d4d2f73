// Every decoder of the agent's state files and of its status answer, on the same bytes. A decoder may
// refuse, never throw or crash; what it accepts, encoded again, must decode to the same value, and must
// have been one JSON object to begin with.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "state/agent_state_files.h"
#include "state/connection_state.h"

using namespace velkast;
using Json = nlohmann::json;

namespace {

// A raw member goes back as the JSON it held; an absent one stays absent.
void putRaw(Json& object, const char* key, const velkast::json::rawJson& raw) {
  if (raw.text.empty()) return;
  object[key] = Json::parse(raw.text);
}

Json encode(const upgradeState& s) {
  Json o = Json::object();
  o["active_job"] = s.ActiveJob;
  o["active_package_install"] = s.ActivePackageInstall;
  putRaw(o, "pending", s.Pending);
  o["config"] = {{"hub", s.Config.Hub},
                 {"device_id", s.Config.DeviceID},
                 {"protected_token", s.Config.Token},
                 {"managed_service", s.Config.Managed}};
  return o;
}

Json encode(const preChangeState& s) {
  Json o = Json::object();
  o["active_job"] = s.ActiveJob;
  putRaw(o, "local_support_active", s.LocalSupportActive);
  putRaw(o, "pending", s.Pending);
  return o;
}

Json encode(const previousStationState& s) {
  Json o = Json::object();
  o["config"] = {{"managed_service", s.Managed},
                 {"windows_account", s.WindowsAccount},
                 {"automatic_enrollment", {{"details", Json::parse(enrollmentDetailsJson(s.Details))}}}};
  if (s.LocalSupport) {
    o["local_support_details"] = {
        {"alias", s.LocalSupport->Alias}, {"location", s.LocalSupport->Location}, {"revision", s.LocalSupport->Revision}};
  }
  return o;
}

Json encode(const legacyRetirementState& s) {
  return {{"config", {{"device_id", s.DeviceID}, {"protected_token", s.Token}}}};
}

Json encode(const localSessionRecord& s) { return {{"url", s.URL}, {"token", s.Token}}; }

Json encode(const statusReply& s) {
  return {{"version", s.Version}, {"device_id", s.DeviceID}, {"enrolled", s.Enrolled}, {"connection_state", s.ConnectionState}};
}

template <class T, class Decode>
void roundTrip(std::string_view input, Decode decode, const char* name) {
  auto first = decode(input);
  if (!first) {
    fuzz::require(!first.error().message().empty(), std::string(name) + ": a refusal without a message");
    return;
  }
  // Only a document that is one JSON object may be accepted.
  Json whole = Json::parse(input, nullptr, false);
  fuzz::require(!whole.is_discarded() && whole.is_object(), std::string(name) + ": accepted a non-object");
  std::string again = encode(*first).dump();
  auto second = decode(again);
  fuzz::require(second.has_value(), std::string(name) + ": its own encoding refused: " + again);
  fuzz::require(*second == *first, std::string(name) + ": encoded and decoded to another value: " + again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  roundTrip<upgradeState>(input, decodeUpgradeState, "upgradeState");
  roundTrip<preChangeState>(input, decodePreChangeState, "preChangeState");
  roundTrip<previousStationState>(input, decodePreviousStationState, "previousStationState");
  roundTrip<legacyRetirementState>(input, decodeLegacyRetirementState, "legacyRetirementState");
  roundTrip<localSessionRecord>(input, decodeLocalSessionRecord, "localSessionRecord");
  roundTrip<statusReply>(input, decodeStatusReply, "statusReply");
  return 0;
}
