#pragma once
// The Windows code a port call failed with, or 0 when it succeeded (GCC 12 has no expected::error_or).
#include <expected>

#include "support/error.h"

namespace velkast::winetest {

template <class T>
WinCode codeOf(const std::expected<T, WinCode>& result) {
  return result ? 0 : result.error();
}

}  // namespace velkast::winetest
