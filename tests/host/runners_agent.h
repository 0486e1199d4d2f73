#pragma once
// Whole scenario runs carry what the runner's Setup carries, for the test alone, on the ready machines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "resources/test_payload.h"

namespace velkast::testing_support {

class CarriesTheRunnersAgent : public ::testing::Test {
 protected:
  const ScopedCarriedPayload carried_ = carryTheRunnersAgent();
};

// A ready machine description from scenarios/.
inline nlohmann::json readyMachine(const std::string& name) {
  std::ifstream in(std::string(VELKAST_SOURCE_DIR) + "/scenarios/" + name);
  return nlohmann::json::parse(in);
}

}  // namespace velkast::testing_support
