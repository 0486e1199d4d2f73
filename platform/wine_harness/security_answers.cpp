#include "platform/wine_harness/security_answers.h"

#include <windows.h>

#include "platform/security_model/acl_rules.h"
#include "platform/security_model/fresh_windows10.h"
#include "platform/win32/win_handles.h"
#include "platform/wine_harness/security_store.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast::wineharness {

using platform::sysFail;

namespace {

constexpr int kDeepestPath = 256;

bool isFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(win32::WideText(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

platform::SysResult<platform::SecurityInfo> answerAt(const std::string& path, int depth) {
  auto stored = storedSecurity(path);
  if (!stored) return sysFail(stored.error());
  if (*stored) return **stored;
  std::string clean = cleanPath(path);
  for (const auto& fresh : secmodel::freshWindows10Folders()) {
    if (equalFold(cleanPath(fresh.path), clean)) return *secmodel::securityFromSddl(fresh.sddl);
  }
  std::string parent = parentPath(clean);
  // Any other drive's root answers as the system drive's does.
  if (depth > kDeepestPath || equalFold(parent, clean)) return *secmodel::securityFromSddl(secmodel::kDriveRootSddl);
  auto above = answerAt(parent, depth + 1);
  if (!above) return above;
  platform::SecurityInfo inherited;
  inherited.owner = kCreatorOwner;
  inherited.dacl = secmodel::inheritedDacl(above->dacl, isFolder(clean), kCreatorOwner);
  return inherited;
}

}  // namespace

platform::SysResult<platform::SecurityInfo> securityAnswer(const std::string& path) { return answerAt(path, 0); }

}  // namespace velkast::wineharness
