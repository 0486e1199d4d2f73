#pragma once
// Known folders, System32, the Windows version and the computer's name, as Windows answers them.
#include "platform/system_info.h"

namespace velkast::win32 {

class WinSystemInfo : public platform::SystemInfo {
 public:
  platform::KnownFolderAnswer knownFolder(platform::KnownFolder id) override;
  platform::SystemDirectoryAnswer systemDirectory(std::uint32_t bufferUnits) override;
  platform::OsVersionAnswer rtlGetVersion() override;
  platform::SysResult<std::string> computerName() override;
};

}  // namespace velkast::win32
