#include "state/agent_state_files.h"

#include <limits>

#include "core/file_io.h"
#include "core/path_security.h"

namespace velkast {

Result<std::string> readProtectedUpgradeFile(const std::string& path, std::int64_t limit) {
  if (auto safe = requireMachinePath(path, true); !safe) return fail(safe.error());
  namespace f = platform::file;
  // The agent publishes its files by rename and deletes its session file when it stops: share deletion too.
  auto file = openFile(path, platform::OpenSpec{f::kGenericRead, f::kShareRead | f::kShareWrite | f::kShareDelete,
                                                f::kOpenExisting, f::kAttributeNormal});
  if (!file) return fail(file.error());
  // One byte past the limit tells a file of exactly the limit from a larger one.
  std::size_t cap = 0;
  if (limit >= 0) {
    auto wanted = static_cast<std::uint64_t>(limit);
    cap = wanted >= std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                           : static_cast<std::size_t>(wanted) + 1;
  }
  auto bytes = readUpTo(*file, path, cap);
  if (!bytes || static_cast<std::int64_t>(bytes->size()) > limit) return fail(kProtectedFileUnreadable);
  return bytes;
}

Result<upgradeState> decodeUpgradeState(std::string_view bytes) {
  return json::decodeObject<upgradeState>(bytes, [](json::ObjectReader& r, upgradeState& s) {
    r.text("active_job", s.ActiveJob);
    r.boolean("active_package_install", s.ActivePackageInstall);
    r.raw("pending", s.Pending);
    json::ObjectReader config = r.object("config");
    config.text("hub", s.Config.Hub);
    config.text("device_id", s.Config.DeviceID);
    config.text("protected_token", s.Config.Token);
    config.boolean("managed_service", s.Config.Managed);
  });
}

Result<preChangeState> decodePreChangeState(std::string_view bytes) {
  return json::decodeObject<preChangeState>(bytes, [](json::ObjectReader& r, preChangeState& s) {
    r.text("active_job", s.ActiveJob);
    r.raw("local_support_active", s.LocalSupportActive);
    r.raw("pending", s.Pending);
  });
}

Result<previousStationState> decodePreviousStationState(std::string_view bytes) {
  return json::decodeObject<previousStationState>(bytes, [](json::ObjectReader& r, previousStationState& s) {
    json::ObjectReader config = r.object("config");
    config.boolean("managed_service", s.Managed);
    config.text("windows_account", s.WindowsAccount);
    json::ObjectReader details = config.object("automatic_enrollment").object("details");
    readEnrollmentDetails(details, s.Details);
    json::ObjectReader local = r.object("local_support_details");
    if (r.present("local_support_details")) {
      localSupportDetails d;
      local.text("alias", d.Alias);
      local.text("location", d.Location);
      local.integer("revision", d.Revision);
      s.LocalSupport = std::move(d);
    }
  });
}

Result<legacyRetirementState> decodeLegacyRetirementState(std::string_view bytes) {
  return json::decodeObject<legacyRetirementState>(bytes, [](json::ObjectReader& r, legacyRetirementState& s) {
    json::ObjectReader config = r.object("config");
    config.text("device_id", s.DeviceID);
    config.text("protected_token", s.Token);
  });
}

Result<localSessionRecord> decodeLocalSessionRecord(std::string_view bytes) {
  return json::decodeObject<localSessionRecord>(bytes, [](json::ObjectReader& r, localSessionRecord& s) {
    r.text("url", s.URL);
    r.text("token", s.Token);
  });
}

}  // namespace velkast
