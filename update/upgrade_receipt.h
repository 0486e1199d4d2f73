#pragma once
// The receipt an approved update leaves for the installed service.
#include <string>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

Status finishApprovedUpgrade(setupSession& session, const std::string& job, bool committed);

}  // namespace velkast
