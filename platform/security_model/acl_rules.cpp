#include "platform/security_model/acl_rules.h"

#include "platform/security_model/sddl.h"

namespace velkast::secmodel {

namespace ace = platform::ace;

namespace {
void recount(platform::Dacl& dacl) { dacl.count = static_cast<std::uint32_t>(dacl.entries.size()); }
}  // namespace

platform::Dacl inheritedDacl(const platform::Dacl& parent, bool forFolder, const std::string& creator) {
  platform::Dacl dacl;
  dacl.present = true;
  for (const auto& entry : parent.entries) {
    if (!entry) continue;
    platform::Ace a = *entry;
    bool oi = a.flags & ace::kObjectInherit, ci = a.flags & ace::kContainerInherit;
    if (forFolder) {
      if (!ci && !oi) continue;
      std::uint8_t flags = a.flags & (ace::kObjectInherit | ace::kContainerInherit);
      if (!ci) flags |= ace::kInheritOnly;
      a.flags = flags | ace::kInherited;
    } else {
      if (!oi) continue;
      a.flags = ace::kInherited;
    }
    if (a.trustee == platform::sid::kCreatorOwner) a.trustee = creator;
    dacl.entries.push_back(a);
  }
  recount(dacl);
  return dacl;
}

platform::Dacl descriptorDacl(const platform::SecurityDescriptor& descriptor) {
  platform::Dacl dacl;
  dacl.present = true;
  dacl.isProtected = descriptor.daclProtected;
  for (const auto& a : descriptor.aces) dacl.entries.push_back(a);
  recount(dacl);
  return dacl;
}

platform::Dacl appliedDacl(const platform::Dacl& current, const platform::SecurityDescriptor& descriptor,
                           std::uint32_t securityInformation) {
  platform::Dacl dacl;
  dacl.present = true;
  dacl.isProtected = (securityInformation & platform::secinfo::kProtectedDacl) != 0;
  for (const auto& a : descriptor.aces) dacl.entries.push_back(a);
  if (!dacl.isProtected) {
    for (const auto& e : current.entries) {
      if (e && (e->flags & ace::kInherited)) dacl.entries.push_back(e);
    }
  }
  recount(dacl);
  return dacl;
}

std::optional<platform::SecurityInfo> securityFromSddl(const std::string& sddl) {
  auto sd = parseSddl(sddl);
  if (!sd) return std::nullopt;
  platform::SecurityInfo info;
  if (!sd->owner.empty()) info.owner = sd->owner;
  info.dacl.present = sddl.find("D:") != std::string::npos;
  info.dacl.isNull = sddl.find("NO_ACCESS_CONTROL") != std::string::npos;
  info.dacl.isProtected = sd->daclProtected;
  for (const auto& a : sd->aces) info.dacl.entries.push_back(a);
  recount(info.dacl);
  return info;
}

}  // namespace velkast::secmodel
