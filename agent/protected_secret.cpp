/*
 * Encrypts a secret with Windows data protection and returns the result as printable text that
 * fits a JSON string.
 */
#include "protected_secret.h"

#include <windows.h>
#include <dpapi.h>

#include "agent_files.h"

namespace agent {

std::string sealSecret(std::string_view secret) {
  // The blob type has no const form, but the input is only read.
  DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  // Machine scope: the service (LocalSystem) must open what an administrator's Setup run sealed.
  if (!CryptProtectData(&in, L"Velkast QEL enrollment credential", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out)) {
    throw windowsFailure("seal the enrollment credential");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "dpapi:";
  for (DWORD i = 0; i < out.cbData; ++i) {
    // High half first: the byte 0xA7 becomes "a7", two digits for each byte.
    text += kDigits[out.pbData[i] >> 4];
    text += kDigits[out.pbData[i] & 0xF];
  }
  LocalFree(out.pbData);
  return text;
}

}  // namespace agent
