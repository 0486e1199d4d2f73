#pragma once
// The connection-state query: one question to the running agent, reduced to one word and a status line.
// It never fails and never logs; every problem leaves "unknown".
#include <chrono>
#include <string>
#include <string_view>

#include "core/session.h"
#include "platform/http.h"
#include "support/error.h"
#include "support/url.h"

namespace velkast {

namespace connection {
inline constexpr const char* kUnknown = "unknown";
inline constexpr const char* kRegistered = "registered";
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kPending = "pending";
inline constexpr const char* kBlocked = "blocked";
}  // namespace connection

// The status answer's members that Setup reads; all others are ignored.
struct statusReply {
  std::string Version;          // version
  std::string DeviceID;         // device_id
  bool Enrolled = false;        // enrolled
  std::string ConnectionState;  // connection_state
  bool operator==(const statusReply&) const = default;
};

inline constexpr std::size_t kStatusReplyLimit = 32768;
inline constexpr std::chrono::seconds kStatusExchangeLimit{1};

Result<statusReply> decodeStatusReply(std::string_view bytes);

// GET /api/status with the bearer token: no proxy, no redirect, 1 second for the whole exchange and
// one byte more than the reply limit read.
platform::HttpRequest statusRequest(const LoopbackEndpoint& endpoint, const std::string& token);

// The line shown for a connection state, in the setup log and on the wizard's completion page.
const char* connectionStatusLine(std::string_view state);

// Sets session.connectionState from the agent's status answer.
void readConnectionState(setupSession& session);

}  // namespace velkast
