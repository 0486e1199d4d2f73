#pragma once
// Small helpers shared by the host tests.
#include <string>

#include "support/error.h"

namespace velkast::testing_support {

// The error's text, or "(succeeded)" so a wrong success fails the comparison instead of crashing.
template <class T>
std::string errorText(const std::expected<T, Error>& result) {
  return result ? std::string("(succeeded)") : result.error().message();
}

}  // namespace velkast::testing_support
