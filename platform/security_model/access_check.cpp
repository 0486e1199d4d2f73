#include "platform/security_model/access_check.h"

#include <algorithm>

namespace velkast::secmodel {

namespace {
constexpr const char* kOwnerRights = "S-1-3-4";
constexpr const char* kCreatorOwner = "S-1-3-0";
}  // namespace

bool AccountSids::holds(const std::string& sid) const {
  return sid == user || std::find(groups.begin(), groups.end(), sid) != groups.end();
}

std::uint32_t mapGeneric(std::uint32_t mask, const GenericMapping& mapping) {
  std::uint32_t out = mask & ~(right::kGenericAll | right::kGenericExecute | right::kGenericWrite | right::kGenericRead);
  if (mask & right::kGenericRead) out |= mapping.read;
  if (mask & right::kGenericWrite) out |= mapping.write;
  if (mask & right::kGenericExecute) out |= mapping.execute;
  if (mask & right::kGenericAll) out |= mapping.all;
  return out;
}

bool accessGranted(const std::optional<std::string>& owner, const platform::Dacl& dacl, const AccountSids& account,
                   std::uint32_t desired, const GenericMapping& mapping) {
  std::uint32_t wanted = mapGeneric(desired, mapping);
  if (!dacl.present || dacl.isNull) return true;
  const bool isOwner = owner && account.holds(*owner);
  auto effective = [](const std::optional<platform::Ace>& e) {
    return e && (e->flags & platform::ace::kInheritOnly) == 0;
  };
  const bool ownerRightsListed = std::any_of(dacl.entries.begin(), dacl.entries.end(), [&](const auto& e) {
    return effective(e) && e->trustee == kOwnerRights;
  });
  // Granted before the entries are read, so no denied entry takes them back.
  if (isOwner && !ownerRightsListed) wanted &= ~(right::kReadControl | right::kWriteDac);
  for (const auto& entry : dacl.entries) {
    if (wanted == 0) return true;
    if (!effective(entry)) continue;
    const platform::Ace& e = *entry;
    // CREATOR OWNER only means something in an inheritable entry; in an effective one it names nobody.
    const bool names = e.trustee != kCreatorOwner && (account.holds(e.trustee) || (e.trustee == kOwnerRights && isOwner));
    if (!names) continue;
    const std::uint32_t mask = mapGeneric(e.mask, mapping);
    if (e.type == platform::ace::kAccessDenied) {
      if (mask & wanted) return false;
    } else if (e.type == platform::ace::kAccessAllowed || e.type == platform::ace::kAccessAllowedCallback) {
      // A conditional entry is taken as met: the account is never weaker than Windows would make it.
      wanted &= ~mask;
    }
    // Object and audit entries neither grant nor refuse access to a file or a key.
  }
  return wanted == 0;
}

bool accessAttainable(const std::optional<std::string>& owner, const platform::Dacl& dacl, const AccountSids& account,
                      std::uint32_t desired, const GenericMapping& mapping) {
  return accessGranted(owner, dacl, account, desired, mapping) ||
         accessGranted(owner, dacl, account, right::kWriteDac, mapping) ||
         accessGranted(owner, dacl, account, right::kWriteOwner, mapping);
}

}  // namespace velkast::secmodel
