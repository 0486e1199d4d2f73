#include "install/agent_probe.h"

#include "core/file_io.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/port.h"
#include "state/agent_state_files.h"
#include "support/url.h"
#include "support/version.h"
#include "support/win_path.h"

namespace velkast {

namespace {

constexpr std::chrono::milliseconds kPingPhaseLimit{500};

// One attempt's endpoint and token, or nothing when the session file is missing, too large, undecodable
// or names an endpoint that is not acceptable. The agent may be rewriting the file: that fails one attempt.
struct AgentSession {
  LoopbackEndpoint endpoint;
  std::string token;
};

std::optional<AgentSession> readAgentSession(const std::string& path) {
  namespace f = platform::file;
  // The agent replaces and deletes this file while it runs: a reader must never stand in its way.
  auto file = openFile(path, platform::OpenSpec{f::kGenericRead, f::kShareRead | f::kShareWrite | f::kShareDelete,
                                                f::kOpenExisting, f::kAttributeNormal});
  if (!file) return std::nullopt;
  auto bytes = readUpTo(*file, path, kAgentSessionFileLimit);
  if (!bytes || bytes->size() >= kAgentSessionFileLimit) return std::nullopt;
  auto record = decodeLocalSessionRecord(*bytes);
  if (!record || !isAcceptableBearerToken(record->Token)) return std::nullopt;
  auto endpoint = parseLoopbackUrl(record->URL, UrlHostRule::LoopbackLiteral);
  if (!endpoint) return std::nullopt;
  return AgentSession{*endpoint, record->Token};
}

}  // namespace

bool probeAgent(const std::string& host, std::uint16_t port, const std::string& token) {
  platform::HttpRequest request;
  request.method = "POST";
  request.userAgent = std::string("Velkast-QEL-Setup/") + kProductVersion;
  request.host = host;
  request.port = port;
  request.path = "/api/ping";
  request.headers = {{"Authorization", "Bearer " + token}};
  request.resolveTimeout = request.connectTimeout = request.sendTimeout = request.receiveTimeout = kPingPhaseLimit;
  // The four phases together: an agent that trickles its answer cannot hold an attempt longer.
  request.totalTimeout = 4 * kPingPhaseLimit;
  auto response = platform::os().http->send(request);
  return response && response->status == 200;
}

Status verifyAgent(const std::string& dataDir) {
  platform::Clock& clock = *platform::os().clock;
  const std::string sessionPath = joinPath(dataDir, {"local-session.json"});
  const auto deadline = clock.monotonic() + kAgentConfirmLimit;
  // The deadline is checked only before an attempt: one begun just before it runs to its end.
  while (clock.monotonic() < deadline) {
    if (auto session = readAgentSession(sessionPath)) {
      if (probeAgent(session->endpoint.host, session->endpoint.port, session->token)) return ok();
    }
    clock.sleep(kAgentConfirmPause);
  }
  return fail(kAgentNotConfirmed);
}

}  // namespace velkast
