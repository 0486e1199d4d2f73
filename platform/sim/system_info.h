#pragma once
// Known folders, System32, version and computer name of the simulated machine.
#include <map>

#include "platform/system_info.h"

namespace velkast::sim {

class Faults;

class SimSystemInfo : public platform::SystemInfo {
 public:
  explicit SimSystemInfo(Faults& faults);

  platform::KnownFolderAnswer knownFolder(platform::KnownFolder id) override;
  platform::SystemDirectoryAnswer systemDirectory(std::uint32_t bufferUnits) override;
  platform::OsVersionAnswer rtlGetVersion() override;
  platform::SysResult<std::string> computerName() override;

  // Folder paths; a folder may instead be given a whole raw answer (failure, null, no terminator).
  std::map<platform::KnownFolder, std::string> folders;
  std::map<platform::KnownFolder, platform::KnownFolderAnswer> rawFolders;
  std::string system32 = "C:\\Windows\\System32";
  platform::OsVersionAnswer version{true, 0, 10, 0, 19045};
  std::string hostName = "FRONTDESK-01";

 private:
  Faults& faults_;
};

}  // namespace velkast::sim
