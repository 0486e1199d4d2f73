#include "platform/sim/system_info.h"

#include "platform/sim/faults.h"
#include "support/text.h"

namespace velkast::sim {

SimSystemInfo::SimSystemInfo(Faults& faults) : faults_(faults) {
  using platform::KnownFolder;
  folders = {
      {KnownFolder::ProgramFiles, "C:\\Program Files"},
      {KnownFolder::ProgramData, "C:\\ProgramData"},
      {KnownFolder::CommonPrograms, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {KnownFolder::Desktop, "C:\\Users\\tech\\Desktop"},
      {KnownFolder::LocalAppData, "C:\\Users\\tech\\AppData\\Local"},
  };
}

platform::KnownFolderAnswer SimSystemInfo::knownFolder(platform::KnownFolder id) {
  if (auto code = faults_.use("SHGetKnownFolderPath")) return {static_cast<std::int32_t>(*code), true, {}};
  if (auto raw = rawFolders.find(id); raw != rawFolders.end()) return raw->second;
  auto it = folders.find(id);
  // E_FAIL for a folder this machine does not have.
  if (it == folders.end()) return {static_cast<std::int32_t>(0x80004005), true, {}};
  return {0, false, utf16(it->second)};
}

platform::SystemDirectoryAnswer SimSystemInfo::systemDirectory(std::uint32_t bufferUnits) {
  if (auto code = faults_.use("GetSystemDirectoryW")) return {0, *code, {}};
  std::u16string text = utf16(system32);  // with its NUL
  std::uint32_t length = static_cast<std::uint32_t>(text.size() - 1);
  if (text.size() > bufferUnits) return {static_cast<std::uint32_t>(text.size()), 0, std::u16string(bufferUnits, 0)};
  text.resize(bufferUnits, u'\0');
  return {length, 0, text};
}

platform::OsVersionAnswer SimSystemInfo::rtlGetVersion() { return version; }

platform::SysResult<std::string> SimSystemInfo::computerName() {
  if (auto code = faults_.use("GetComputerNameExW")) return platform::sysFail(*code);
  return hostName;
}

}  // namespace velkast::sim
