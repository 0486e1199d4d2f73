#pragma once
// What an approved update's checks make for a moment in the job's folder, for the run record: a run killed
// meanwhile leaves it, and the next run clears it.
#include <string>
#include <vector>

namespace velkast {

// The signature check's copy of the new agent, in the job's folder.
inline constexpr const char* kSignatureCheckFileName = "Agent.exe";

// The job's folder, or nothing when the job is no valid identifier (the checks refuse such a job).
std::vector<std::string> approvedUpdateStagingFolders(const std::string& dataDir, const std::string& job);
std::vector<std::string> approvedUpdateTemporaryFiles(const std::string& dataDir, const std::string& job);

}  // namespace velkast
