#pragma once
// Windows itself confirms both executables of an approved update: valid, timestamped Authenticode
// signatures of the record's publisher, with this build's exact product name and version. Setup runs the
// system's own Windows PowerShell with a fixed script and judges only its exit code.
#include <chrono>
#include <string>
#include <string_view>

#include "support/error.h"

namespace velkast {

inline constexpr const char* kSignaturesNotVerified =
    "Windows did not verify both timestamped Velkast signatures and exact product versions. The running service "
    "was preserved.";
inline constexpr std::chrono::seconds kSignatureCheckLimit{90};

// The script handed to PowerShell after -Command. It reads its inputs only from the four variables and
// exits 0 (both files pass), 20 (signature invalid, no signer or no timestamp), 21 (another signer name)
// or 22 (another product name, product version or file version); any error stops it with another code.
extern const std::string_view kSignatureCheckScript;

Status verifyUpgradeSignatures(const std::string& setupPath, const std::string& agentPath,
                               const std::string& publisher);

}  // namespace velkast
