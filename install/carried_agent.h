#pragma once
// The agent that Setup carries, and (from support/) the rule that keeps Setup from replacing a newer agent.
#include <cstddef>
#include <string>

#include "support/error.h"

namespace velkast {

// The decompressed agent is read up to this many bytes (100 MiB); more is cut and then fails the digest.
inline constexpr std::size_t kCarriedAgentReadLimit = 104857600;
inline constexpr std::size_t kCarriedAgentMinimumSize = 4096;

// The carried agent's bytes, verified against the carried digest. Nothing is written to disk.
Result<std::string> unpackAgent();

}  // namespace velkast
