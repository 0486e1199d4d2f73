#pragma once
// One whole run of Setup on a described machine, as a JSON document.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkast::sim {

// Builds the machine, runs the real entry routine with `setupArguments`, and returns the exit code, the
// standard streams, the message boxes, the log and report texts, and the machine afterwards (or, with
// `diffOnly`, only what changed). Throws ScenarioError for a description it cannot build.
nlohmann::ordered_json runScenario(const nlohmann::json& description, const std::vector<std::string>& setupArguments,
                                   bool diffOnly);

}  // namespace velkast::sim
