#include "state/connection_state.h"

#include "platform/http.h"
#include "platform/port.h"
#include "state/agent_state_files.h"
#include "support/json_decode.h"
#include "support/url.h"
#include "support/version.h"
#include "support/win_path.h"

namespace velkast {

namespace {

constexpr std::int64_t kSessionFileLimit = 8192;

// The state the answer stands for, or nothing when no trustworthy state can be had.
std::optional<std::string> queryAgent(const std::string& dataDir) {
  auto bytes = readProtectedUpgradeFile(joinPath(dataDir, {"local-session.json"}), kSessionFileLimit);
  if (!bytes) return std::nullopt;
  auto record = decodeLocalSessionRecord(*bytes);
  if (!record || !isAcceptableBearerToken(record->Token)) return std::nullopt;
  auto endpoint = parseLoopbackUrl(record->URL, UrlHostRule::LocalIPv4Only);
  if (!endpoint) return std::nullopt;

  auto response = platform::os().http->send(statusRequest(*endpoint, record->Token));
  if (!response || response->body.size() > kStatusReplyLimit || response->status != 200) return std::nullopt;

  auto reply = decodeStatusReply(response->body);
  if (!reply || reply->Version != kProductVersion) return std::nullopt;
  if (reply->Enrolled && !reply->DeviceID.empty())
    return reply->ConnectionState == connection::kConnected ? connection::kConnected : connection::kRegistered;
  if (reply->ConnectionState == connection::kPending || reply->ConnectionState == connection::kBlocked)
    return reply->ConnectionState;
  return std::nullopt;
}

}  // namespace

platform::HttpRequest statusRequest(const LoopbackEndpoint& endpoint, const std::string& token) {
  platform::HttpRequest request;
  request.method = "GET";
  request.userAgent = std::string("Velkast-QEL-Setup/") + kProductVersion;
  request.host = endpoint.host;
  request.port = endpoint.port;
  request.path = "/api/status";
  request.headers = {{"Authorization", "Bearer " + token}};
  request.resolveTimeout = request.connectTimeout = request.sendTimeout = request.receiveTimeout = kStatusExchangeLimit;
  // The whole exchange, body included, so an agent that trickles bytes cannot hold the window thread.
  request.totalTimeout = kStatusExchangeLimit;
  request.readBody = true;
  request.bodyLimit = kStatusReplyLimit + 1;  // one byte more tells a full body from an oversized one
  return request;
}

Result<statusReply> decodeStatusReply(std::string_view bytes) {
  return json::decodeObject<statusReply>(bytes, [](json::ObjectReader& r, statusReply& s) {
    r.text("version", s.Version);
    r.text("device_id", s.DeviceID);
    r.boolean("enrolled", s.Enrolled);
    r.text("connection_state", s.ConnectionState);
  });
}

const char* connectionStatusLine(std::string_view state) {
  if (state == connection::kConnected) return "Installed and connected to Velkast.";
  if (state == connection::kRegistered) return "Installed; registered, waiting for a fresh connection.";
  if (state == connection::kPending) return "Installed; waiting for a connection. Retrying automatically.";
  if (state == connection::kBlocked) return "Installed; connection needs Velkast support review.";
  return "Installed; the connection has not been confirmed.";
}

void readConnectionState(setupSession& session) {
  session.connectionState = connection::kUnknown;
  if (auto state = queryAgent(session.dataDir)) session.connectionState = *state;
}

}  // namespace velkast
