#pragma once
// SDDL text to and from owners and access lists as values: the simulated machine and the Wine harness
// keep their security in this one form.
#include <optional>
#include <string>

#include "platform/security.h"

namespace velkast::secmodel {

// Parses "O:..G:..D:P(...)(...)"; nullopt for text Windows would refuse (ERROR_INVALID_PARAMETER there).
std::optional<platform::SecurityDescriptor> parseSddl(const std::string& sddl);
// Writes owner and DACL back as SDDL, with SID aliases where Windows uses them.
std::string formatSddl(const std::optional<std::string>& owner, const platform::Dacl& dacl);

}  // namespace velkast::secmodel
