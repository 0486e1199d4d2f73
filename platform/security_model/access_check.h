#pragma once
// Windows' access check of an owner and a DACL against an account's identifiers: what another process may
// do to a file, a folder or a registry key. The simulated machine checks the accounts it plays with it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/security.h"

namespace velkast::secmodel {

namespace right {
// Files and folders: a file's right and a folder's right share each bit.
inline constexpr std::uint32_t kReadData = 0x1;        // FILE_READ_DATA, FILE_LIST_DIRECTORY
inline constexpr std::uint32_t kWriteData = 0x2;       // FILE_WRITE_DATA
inline constexpr std::uint32_t kAddFile = 0x2;         // FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x4;      // FILE_APPEND_DATA
inline constexpr std::uint32_t kAddSubdirectory = 0x4; // FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kWriteEa = 0x10;
inline constexpr std::uint32_t kTraverse = 0x20;       // FILE_EXECUTE, FILE_TRAVERSE
inline constexpr std::uint32_t kDeleteChild = 0x40;    // FILE_DELETE_CHILD
inline constexpr std::uint32_t kWriteAttributes = 0x100;
// Standard rights.
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kReadControl = 0x20000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
inline constexpr std::uint32_t kWriteOwner = 0x80000;
// Generic rights, mapped before the check.
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;
// Registry keys.
inline constexpr std::uint32_t kKeySetValue = 0x2;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x4;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
}  // namespace right

// What each generic right stands for on one kind of object.
struct GenericMapping {
  std::uint32_t read, write, execute, all;
};
// FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS.
inline constexpr GenericMapping kFileMapping{0x120089, 0x120116, 0x1200A0, 0x1F01FF};
// KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS.
inline constexpr GenericMapping kKeyMapping{0x20019, 0x20006, 0x20019, 0xF003F};

// The identifiers a process's token holds: its user and its enabled groups.
struct AccountSids {
  std::string user;
  std::vector<std::string> groups;

  bool holds(const std::string& sid) const;
};

// Generic rights replaced by what they stand for.
std::uint32_t mapGeneric(std::uint32_t mask, const GenericMapping& mapping);

// AccessCheck: true when every right in `desired` is granted. No DACL (or a NULL one) grants everything.
// The owner holds READ_CONTROL and WRITE_DAC unless the list has an OWNER RIGHTS entry. Entries count in
// order: inherit-only ones are skipped, a denied entry that names a right still wanted refuses, allowed
// entries grant until nothing is wanted. No privilege is used (backup, restore, take ownership).
bool accessGranted(const std::optional<std::string>& owner, const platform::Dacl& dacl, const AccountSids& account,
                   std::uint32_t desired, const GenericMapping& mapping);

// What the account can obtain, if not at once then by first rewriting the list (WRITE_DAC) or taking the
// ownership (WRITE_OWNER, after which the owner's WRITE_DAC follows): an attacker takes both steps.
bool accessAttainable(const std::optional<std::string>& owner, const platform::Dacl& dacl, const AccountSids& account,
                      std::uint32_t desired, const GenericMapping& mapping);

}  // namespace velkast::secmodel
