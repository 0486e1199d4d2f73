#pragma once
// The replacement's health after an approved update: the state still carries the job and the station,
// and the running agent reports this version, enrolled, as the same device.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "state/connection_state.h"
#include "support/error.h"
#include "support/url.h"

namespace velkast {

inline constexpr std::chrono::milliseconds kHealthExchangeLimit{5000};
inline constexpr std::chrono::milliseconds kHealthConnectLimit{3000};
// Only the answer's first 32,768 bytes are read: padding past them is never seen, a longer object is cut.
inline constexpr std::size_t kHealthBodyLimit = kStatusReplyLimit;

// One JSON object that ends within the first 32,768 bytes of the answer.
Result<statusReply> decodeHealthReply(std::string_view body);

// GET /api/status with the bearer token: no proxy, no redirect, 3 s to connect, 5 s for everything.
platform::HttpRequest healthRequest(const LoopbackEndpoint& endpoint, const std::string& token);

}  // namespace velkast
