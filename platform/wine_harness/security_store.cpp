#include "platform/wine_harness/security_store.h"

#include <cctype>

#include "platform/security_model/acl_rules.h"
#include "platform/security_model/sddl.h"
#include "platform/wine_harness/machine_registry.h"
#include "support/win_path.h"

namespace velkast::wineharness {

using platform::sysFail;

namespace {
constexpr std::uint32_t kRegSz = 1;

bool below(const std::string& name, const std::string& folder) {
  return name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 && name[folder.size()] == '\\';
}
}  // namespace

std::string storeName(const std::string& path) {
  std::string name = cleanPath(path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

platform::SysResult<std::optional<platform::SecurityInfo>> storedSecurity(const std::string& path) {
  auto value = readMachineValue(kSecurityStoreKey, storeName(path));
  if (!value) return sysFail(value.error());
  if (!*value) return std::optional<platform::SecurityInfo>();
  auto security = secmodel::securityFromSddl(textOf((*value)->bytes));
  if (!security) return sysFail(1336);  // ERROR_INVALID_ACL: the store was edited by hand
  return security;
}

platform::SysStatus keepSecurity(const std::string& path, const platform::SecurityInfo& security) {
  return writeMachineValue(kSecurityStoreKey, storeName(path), kRegSz,
                           textBytes(secmodel::formatSddl(security.owner, security.dacl)), true);
}

platform::SysStatus forgetSecurity(const std::string& path) {
  std::string name = storeName(path);
  auto names = machineValueNames(kSecurityStoreKey);
  if (!names) return sysFail(names.error());
  for (const std::string& kept : *names) {
    if (kept != name && !below(kept, name)) continue;
    if (auto removed = deleteMachineValue(kSecurityStoreKey, kept); !removed) return removed;
  }
  return {};
}

platform::SysStatus moveSecurity(const std::string& from, const std::string& to) {
  std::string source = storeName(from), target = storeName(to);
  if (source == target) return {};
  auto names = machineValueNames(kSecurityStoreKey);
  if (!names) return sysFail(names.error());
  // A replaced target loses what was kept for it.
  for (const std::string& kept : *names) {
    if (kept != target && !below(kept, target)) continue;
    if (auto removed = deleteMachineValue(kSecurityStoreKey, kept); !removed) return removed;
  }
  for (const std::string& kept : *names) {
    if (kept != source && !below(kept, source)) continue;
    auto value = readMachineValue(kSecurityStoreKey, kept);
    if (!value) return sysFail(value.error());
    if (!*value) continue;
    std::string moved = target + kept.substr(source.size());
    if (auto written = writeMachineValue(kSecurityStoreKey, moved, (*value)->kind, (*value)->bytes, true); !written) {
      return written;
    }
    if (auto removed = deleteMachineValue(kSecurityStoreKey, kept); !removed) return removed;
  }
  return {};
}

}  // namespace velkast::wineharness
