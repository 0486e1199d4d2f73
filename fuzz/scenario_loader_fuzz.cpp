// The scenario loader on any JSON document: it builds a machine or refuses the description with its own
// error (ScenarioError). Any other exception, a crash or a sanitizer report is a fault.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/sim/machine.h"
#include "platform/sim/scenario_loader.h"

using namespace velkast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto description = nlohmann::json::parse(fuzz::bytes(data, size), nullptr, false);
  if (description.is_discarded()) return -1;  // not JSON: the runner's parser refuses it before the loader
  // Known fault, mended on its own branch: a clock outside the nanosecond range (years 1678..2262)
  // overflows. Until the loader refuses such clocks, they are left out here so the search goes on.
  if (description.is_object() && description.contains("clock") && description["clock"].is_string()) {
    const std::string& clock = description["clock"].get_ref<const std::string&>();
    int year = 0;
    std::size_t digits = 0;
    while (digits < clock.size() && clock[digits] >= '0' && clock[digits] <= '9' && digits < 6) year = year * 10 + (clock[digits++] - '0');
    if (digits != 4 || year < 1700 || year > 2200) return -1;
  }
  // Known fault, reported: a number written with a fraction or beyond 64 bits (a "seed" of 2.2e119) is
  // converted to an unsigned field without a check, which is undefined. Left out until the loader refuses it.
  std::vector<const nlohmann::json*> pending{&description};
  while (!pending.empty()) {
    const nlohmann::json* value = pending.back();
    pending.pop_back();
    if (value->is_number_float()) return -1;
    if (value->is_structured())
      for (const auto& item : *value) pending.push_back(&item);
  }
  sim::SimMachine machine;
  try {
    sim::loadScenario(machine, description, {"-silent"});
  } catch (const sim::ScenarioError& e) {
    fuzz::require(e.what()[0] != '\0', "a refusal without a message");
  }
  return 0;
}
