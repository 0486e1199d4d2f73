#pragma once
// Known folders, System32, the Windows version, the computer's name and the sessions, as Windows answers them.
#include "platform/system_info.h"

namespace velkast::win32 {

class WinSystemInfo : public platform::SystemInfo {
 public:
  platform::KnownFolderAnswer knownFolder(platform::KnownFolder id) override;
  platform::SystemDirectoryAnswer systemDirectory(std::uint32_t bufferUnits) override;
  platform::OsVersionAnswer rtlGetVersion() override;
  platform::SysResult<std::string> computerName() override;
  platform::SysResult<std::string> netbiosName() override;
  platform::NativeSystemAnswer nativeSystemInfo() override;
  platform::SysResult<std::uint32_t> processSessionId() override;
  std::uint32_t activeConsoleSessionId() override;
  platform::SysResult<platform::SessionInfoAnswer> querySessionInformation(std::uint32_t session,
                                                                          platform::SessionInfoClass what) override;
};

}  // namespace velkast::win32
