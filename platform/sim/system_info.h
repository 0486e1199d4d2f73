#pragma once
// Known folders, System32, version, computer name and sessions of the simulated machine.
#include <map>
#include <optional>

#include "platform/system_info.h"

namespace velkast::sim {

class Faults;

// What WTSQuerySessionInformationW answers for one information class of one session.
struct SimSessionAnswer {
  WinCode failure = 0;         // non-zero: the call fails with this code
  bool nullBuffer = false;     // the call succeeds without a buffer
  std::optional<std::string> raw;  // exactly these bytes instead of the session's own value

  bool operator==(const SimSessionAnswer&) const = default;
};

// One Remote Desktop Services session as WTSQuerySessionInformationW describes it.
struct SimSession {
  std::uint32_t connectState = 0;  // WTS_CONNECTSTATE_CLASS; 0 is WTSActive
  std::string user;                // empty: nobody signed in
  std::string domain;
  // Answers that replace the values above, per information class.
  std::map<platform::SessionInfoClass, SimSessionAnswer> answers;
};

class SimSystemInfo : public platform::SystemInfo {
 public:
  explicit SimSystemInfo(Faults& faults);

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

  // Folder paths; a folder may instead be given a whole raw answer (failure, null, no terminator).
  std::map<platform::KnownFolder, std::string> folders;
  std::map<platform::KnownFolder, platform::KnownFolderAnswer> rawFolders;
  std::string system32 = "C:\\Windows\\System32";
  platform::OsVersionAnswer version{true, 0, 10, 0, 19045};
  std::string hostName = "FRONTDESK-01";
  std::string netbios = "FRONTDESK-01";  // its own setting on Windows, upper case, at most 15 characters
  platform::NativeSystemAnswer processors{9, 4};  // PROCESSOR_ARCHITECTURE_AMD64, four logical processors
  // Setup runs in the console session of the technician signed in there; session 0 is the services'.
  std::uint32_t processSession = 1;
  WinCode processSessionFailure = 0;  // non-zero: ProcessIdToSessionId fails with it
  std::uint32_t activeConsoleSession = 1;  // 0xFFFFFFFF: no session attached to the console
  std::map<std::uint32_t, SimSession> sessions;

 private:
  Faults& faults_;
};

}  // namespace velkast::sim
