#pragma once
// Whole scenario runs carry what the runner's Setup carries, for the test alone.
#include <gtest/gtest.h>

#include "resources/test_payload.h"

namespace velkast::testing_support {

class CarriesTheRunnersAgent : public ::testing::Test {
 protected:
  const ScopedCarriedPayload carried_ = carryTheRunnersAgent();
};

}  // namespace velkast::testing_support
