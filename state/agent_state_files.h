#pragma once
// The agent's files as Setup reads them: agent-state.json (partial views, one per reader),
// local-session.json, and the size-limited reader of protected files. Setup never writes these files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/enrollment_details.h"
#include "support/error.h"
#include "support/json_decode.h"

namespace velkast {

inline constexpr const char* kProtectedFileUnreadable = "Protected update record is unreadable or oversized.";

// Reads a whole protected file of the machine data folder: the path must pass the admin-only machine
// path check first (its error is returned unchanged, a missing file included), then at most `limit`
// bytes are accepted.
Result<std::string> readProtectedUpgradeFile(const std::string& path, std::int64_t limit);

// --- agent-state.json

struct upgradeStateConfig {
  std::string Hub;       // hub
  std::string DeviceID;  // device_id
  std::string Token;     // protected_token
  bool Managed = false;  // managed_service
  bool operator==(const upgradeStateConfig&) const = default;
};

// What the update checks read.
struct upgradeState {
  std::string ActiveJob;              // active_job
  bool ActivePackageInstall = false;  // active_package_install
  json::rawJson Pending;              // pending
  upgradeStateConfig Config;          // config
  bool operator==(const upgradeState&) const = default;
};

// What the pre-change snapshot reads.
struct preChangeState {
  std::string ActiveJob;            // active_job
  json::rawJson LocalSupportActive;  // local_support_active
  json::rawJson Pending;            // pending
  bool operator==(const preChangeState&) const = default;
};

// Details edited locally on the station (local_support_details).
struct localSupportDetails {
  std::string Alias;
  std::string Location;
  std::int64_t Revision = 0;
  bool operator==(const localSupportDetails&) const = default;
};

// What the station identity reads.
struct previousStationState {
  bool Managed = false;                             // config.managed_service
  std::string WindowsAccount;                       // config.windows_account
  enrollmentDetails Details;                        // config.automatic_enrollment.details
  std::optional<localSupportDetails> LocalSupport;  // local_support_details; missing or null: none
  bool operator==(const previousStationState&) const = default;
};

// What the retirement of the earlier per-user agent reads.
struct legacyRetirementState {
  std::string DeviceID;  // config.device_id
  std::string Token;     // config.protected_token
  bool operator==(const legacyRetirementState&) const = default;
};

Result<upgradeState> decodeUpgradeState(std::string_view bytes);
Result<preChangeState> decodePreChangeState(std::string_view bytes);
Result<previousStationState> decodePreviousStationState(std::string_view bytes);
Result<legacyRetirementState> decodeLegacyRetirementState(std::string_view bytes);

// --- local-session.json

struct localSessionRecord {
  std::string URL;    // url
  std::string Token;  // token; readers accept only exactly 64 characters
  bool operator==(const localSessionRecord&) const = default;
};

Result<localSessionRecord> decodeLocalSessionRecord(std::string_view bytes);

}  // namespace velkast
