#pragma once
// The agent liveness probe: after the service reports running, Setup waits until the agent itself answers
// on its local control interface.
#include <chrono>
#include <cstdint>
#include <string>

#include "support/error.h"

namespace velkast {

inline constexpr std::chrono::seconds kAgentConfirmLimit{10};
inline constexpr std::chrono::milliseconds kAgentConfirmPause{150};
// local-session.json of this size or larger is not read.
inline constexpr std::size_t kAgentSessionFileLimit = 8192;
inline constexpr const char* kAgentNotConfirmed = "the installed agent did not confirm that it started within 10 seconds";

// Reads the data folder's local-session.json and pings the agent until it answers or the deadline passes.
Status verifyAgent(const std::string& dataDir);
// One ping: POST /api/ping with the bearer token; true only for status 200. The host is an IP text
// (IPv6 without brackets).
bool probeAgent(const std::string& host, std::uint16_t port, const std::string& token);

}  // namespace velkast
