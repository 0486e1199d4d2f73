#pragma once
// Random texts from the system's generator.
#include <cstddef>
#include <string>

namespace agent {

// 2 * `bytes` lower-case hexadecimal digits.
std::string randomHex(std::size_t bytes);
// A random (version 4) identifier in lower-case hexadecimal groups of 8, 4, 4, 4 and 12.
std::string randomIdentifier();

}  // namespace agent
