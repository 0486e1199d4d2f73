#include "platform/security_model/fresh_windows10.h"

namespace velkast::secmodel {

const char* const kDriveRootSddl =
    "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
const char* const kProgramFilesSddl =
    "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "D:P(A;CI;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)";
const char* const kProgramDataSddl =
    "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)";

const std::vector<FreshFolder>& freshWindows10Folders() {
  static const std::vector<FreshFolder> folders = {
      {"C:\\", kDriveRootSddl},
      {"C:\\Windows", kProgramFilesSddl},
      {"C:\\Windows\\System32", kProgramFilesSddl},
      {"C:\\Program Files", kProgramFilesSddl},
      {"C:\\Program Files (x86)", kProgramFilesSddl},
      {"C:\\ProgramData", kProgramDataSddl},
  };
  return folders;
}

}  // namespace velkast::secmodel
