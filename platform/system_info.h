#pragma once
// Lookups of the machine: known folders, System32, the Windows version, the computer's name, and the
// Remote Desktop Services sessions.
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace velkast::platform {

enum class KnownFolder { ProgramFiles, ProgramData, CommonPrograms, Desktop, LocalAppData };

// SHGetKnownFolderPath as Windows answered it. `units` holds the returned text up to and including its
// NUL, or the first 32768 units when none was found among them. The adapter frees the buffer.
struct KnownFolderAnswer {
  std::int32_t hresult = 0;
  bool nullPath = false;
  std::u16string units;
};

// GetSystemDirectoryW into a buffer of `bufferUnits`: the returned count, the last error when it is 0, and
// the buffer's contents.
struct SystemDirectoryAnswer {
  std::uint32_t length = 0;
  WinCode lastError = 0;
  std::u16string buffer;
};

// RtlGetVersion looked up in ntdll.dll by name.
struct OsVersionAnswer {
  bool found = false;      // the function exists
  std::int32_t status = 0; // its NTSTATUS
  std::uint32_t major = 0, minor = 0, build = 0;
};

// GetNativeSystemInfo: the machine's processor architecture (a PROCESSOR_ARCHITECTURE_ value) and its
// number of logical processors, whatever the calling process was built for.
struct NativeSystemAnswer {
  std::uint16_t processorArchitecture = 0;
  std::uint32_t processors = 0;
};

// The information classes of WTSQuerySessionInformationW that Setup asks for (WTS_INFO_CLASS values).
enum class SessionInfoClass : std::uint32_t { UserName = 5, DomainName = 7, ConnectState = 8 };

// WTSQuerySessionInformationW as Windows answered a successful call: the buffer's bytes, as many as
// Windows counted, copied before the adapter released it with WTSFreeMemory.
struct SessionInfoAnswer {
  bool nullBuffer = false;
  std::string bytes;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual KnownFolderAnswer knownFolder(KnownFolder id) = 0;
  virtual SystemDirectoryAnswer systemDirectory(std::uint32_t bufferUnits) = 0;
  virtual OsVersionAnswer rtlGetVersion() = 0;
  // The computer's physical DNS host name.
  virtual SysResult<std::string> computerName() = 0;
  // The computer's NetBIOS name (GetComputerNameW), the one Windows puts in COMPUTERNAME.
  virtual SysResult<std::string> netbiosName() = 0;
  virtual NativeSystemAnswer nativeSystemInfo() = 0;
  // ProcessIdToSessionId for the current process.
  virtual SysResult<std::uint32_t> processSessionId() = 0;
  // WTSGetActiveConsoleSessionId: 0xFFFFFFFF while no session is attached to the console.
  virtual std::uint32_t activeConsoleSessionId() = 0;
  // WTSQuerySessionInformationW on WTS_CURRENT_SERVER_HANDLE; a failed call gives its last error.
  virtual SysResult<SessionInfoAnswer> querySessionInformation(std::uint32_t session, SessionInfoClass what) = 0;
};

}  // namespace velkast::platform
