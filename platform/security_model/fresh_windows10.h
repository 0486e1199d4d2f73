#pragma once
// Owners and lists of the folders a fresh Windows 10 has, as SDDL (inheritable entries shortened to what
// the checks look at). The simulated machine builds its folders with them; the Wine harness answers
// with them for folders Setup never touched.
#include <string>
#include <vector>

namespace velkast::secmodel {

// The system drive's root: TrustedInstaller's, users read.
extern const char* const kDriveRootSddl;
// Program Files and the Windows folder: TrustedInstaller's.
extern const char* const kProgramFilesSddl;
// ProgramData lets ordinary users create folders: the reason Setup checks everything it finds there.
extern const char* const kProgramDataSddl;

struct FreshFolder {
  const char* path;
  const char* sddl;
};
// The folders of a fresh Windows 10 whose lists are not inherited, parents before children.
const std::vector<FreshFolder>& freshWindows10Folders();

}  // namespace velkast::secmodel
