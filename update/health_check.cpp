/*
 * Checks, after a host update, that the replacement agent kept the active job and station and
 * answers locally as the expected version. verifyUpgradeHealth reads the upgrade state first, then
 * the local session record, whose URL and token address a single status request with no retry. The
 * reply is finally matched against the device ID from the state, so each stage relies on the one
 * before it.
 */
#include "core/session.h"
#include "platform/http.h"
#include "platform/port.h"
#include "state/agent_state_files.h"
#include "state/connection_state.h"
#include "support/text.h"
#include "support/url.h"
#include "support/version.h"
#include "support/win_path.h"
#include "update/health_check.h"
#include "update/upgrade_checks.h"
#include "update/upgrade_request.h"

namespace velkast {

namespace {
constexpr std::int64_t kSessionFileLimit = 8192;
constexpr const char* kNotPreserved = "The replacement did not preserve the active update and station enrollment.";
constexpr const char* kNotHealthy =
    "The replacement host version and original pairing did not pass the local health check.";
}  // namespace

Result<statusReply> decodeHealthReply(std::string_view body) {
  // The value must end within the first 32,768 bytes; what lies beyond them is never looked at.
  return decodeStatusReply(body.substr(0, kStatusReplyLimit));
}

platform::HttpRequest healthRequest(const LoopbackEndpoint& endpoint, const std::string& token) {
  platform::HttpRequest request = statusRequest(endpoint, token);
  request.resolveTimeout = request.connectTimeout = kHealthConnectLimit;
  request.sendTimeout = request.receiveTimeout = kHealthExchangeLimit;
  // The whole request gets the same limit as sending or receiving alone, so time spent connecting
  // counts against it.
  request.totalTimeout = kHealthExchangeLimit;
  request.bodyLimit = kHealthBodyLimit;
  return request;
}

Status verifyUpgradeHealth(const setupSession& session) {
  // Without an upgrade job there is nothing to preserve, so no file is read and no request sent.
  if (session.upgradeJob.empty()) return ok();
  auto stateBytes = readProtectedUpgradeFile(joinPath(session.dataDir, {"agent-state.json"}), kUpgradeStateLimit);
  if (!stateBytes) return fail(stateBytes.error());
  auto state = decodeUpgradeState(*stateBytes);
  // An empty device ID must fail here, or it would equal an empty one in the reply below.
  if (!state || state->ActiveJob != session.upgradeJob || state->Config.DeviceID.empty()) return fail(kNotPreserved);

  auto sessionBytes = readProtectedUpgradeFile(joinPath(session.dataDir, {"local-session.json"}), kSessionFileLimit);
  if (!sessionBytes) return fail(sessionBytes.error());
  auto local = decodeLocalSessionRecord(*sessionBytes);
  if (!local || !isAcceptableBearerToken(local->Token)) return fail("Replacement local health identity is invalid.");
  // The URL comes from a file, so it must prove local before the token is sent to it.
  auto endpoint = parseLoopbackUrl(local->URL, UrlHostRule::LocalIPv4Only);
  if (!endpoint) return fail("Replacement health endpoint is not local.");

  auto response = platform::os().http->send(healthRequest(*endpoint, local->Token));
  if (!response) {
    const WinCode code = response.error().code;
    return fail(Error(format("GET %s/api/status: %s", local->URL.c_str(), systemMessage(code).c_str()), code));
  }
  if (response->status != 200) return fail(kNotHealthy);
  auto reply = decodeHealthReply(response->body);
  // An old agent still running can answer 200 too, but its version differs and it fails here.
  if (!reply || reply->Version != kProductVersion || !reply->Enrolled || reply->DeviceID != state->Config.DeviceID)
    return fail(kNotHealthy);
  return ok();
}

}  // namespace velkast
