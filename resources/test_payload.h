#pragma once
// Host build only: payloads for tests and benchmarks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resources/carried_payload.h"

namespace velkast {

// One gzip member over `data` (no name, time 0), through zlib.
std::string gzipForTests(std::string_view data, int level = 6);

// `size` bytes that start with "MZ" and compress about as well as an executable (deterministic).
std::string fakeAgentForTests(std::size_t size, std::uint32_t seed = 1);

// Carries `agent`, gzip-compressed, with its true digest text and a short notices text, while the
// answer lives.
ScopedCarriedPayload carryAgentForTests(std::string_view agent);

// What the scenario runner's Setup carries: a fixed 64 KiB stand-in agent.
ScopedCarriedPayload carryTheRunnersAgent();

}  // namespace velkast
