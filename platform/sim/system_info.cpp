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
  // Session 0 belongs to the services and is never active; WTSDisconnected is 4.
  sessions[0] = SimSession{4, "", "", {}};
  sessions[1] = SimSession{0, "tech", "FRONTDESK-01", {}};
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

platform::SysResult<std::string> SimSystemInfo::netbiosName() {
  if (auto code = faults_.use("GetComputerNameW")) return platform::sysFail(*code);
  return netbios;
}

platform::NativeSystemAnswer SimSystemInfo::nativeSystemInfo() { return processors; }

namespace {

// A text as Windows hands it out: UTF-16LE with its NUL, counted in bytes.
std::string wideBytes(const std::string& text) {
  std::string out;
  for (char16_t unit : utf16(text)) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}
}  // namespace

platform::SysResult<std::uint32_t> SimSystemInfo::processSessionId() {
  if (auto code = faults_.use("ProcessIdToSessionId")) return platform::sysFail(*code);
  if (processSessionFailure != 0) return platform::sysFail(processSessionFailure);
  return processSession;
}

std::uint32_t SimSystemInfo::activeConsoleSessionId() { return activeConsoleSession; }

platform::SysResult<platform::SessionInfoAnswer> SimSystemInfo::querySessionInformation(
    std::uint32_t session, platform::SessionInfoClass what) {
  if (auto code = faults_.use("WTSQuerySessionInformationW")) return platform::sysFail(*code);
  auto it = sessions.find(session);
  // No such session (0xFFFFFFFF included): the call fails.
  if (it == sessions.end()) return platform::sysFail(kErrorInvalidParameter);
  const SimSession& s = it->second;
  platform::SessionInfoAnswer answer;
  if (auto raw = s.answers.find(what); raw != s.answers.end()) {
    if (raw->second.failure != 0) return platform::sysFail(raw->second.failure);
    if (raw->second.nullBuffer) return platform::SessionInfoAnswer{true, {}};
    if (raw->second.raw) {
      answer.bytes = *raw->second.raw;
      return answer;
    }
  }
  switch (what) {
    case platform::SessionInfoClass::ConnectState:
      for (int shift = 0; shift < 32; shift += 8) answer.bytes.push_back(static_cast<char>(s.connectState >> shift));
      break;
    case platform::SessionInfoClass::UserName: answer.bytes = wideBytes(s.user); break;
    case platform::SessionInfoClass::DomainName: answer.bytes = wideBytes(s.domain); break;
  }
  return answer;
}

}  // namespace velkast::sim
