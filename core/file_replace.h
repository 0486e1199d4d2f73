#pragma once
// A file is never written in place: new bytes are staged beside the target, flushed, and moved over it in
// one rename. The installation's file journal and the approved update's receipt both replace files so.
#include <string>
#include <string_view>

#include "support/error.h"

namespace velkast {

// Staging (and the journal's backup) files start with this, followed by random decimal digits.
inline constexpr std::string_view kInstallTempPrefix = ".velkast-install-";

// Writes `content` to a new, exclusively created file in the target's folder and flushes it to disk.
// Answers the new file's path; on failure nothing of it remains.
Result<std::string> stageFile(const std::string& target, std::string_view content);
// MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
Status replaceFile(const std::string& source, const std::string& target);

}  // namespace velkast
