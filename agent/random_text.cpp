/*
 * Turns bytes from the system's cryptographic generator into hexadecimal text, either plain or
 * laid out as an identifier; if the generator fails, it throws instead of returning text.
 */
#include "random_text.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "agent_files.h"

namespace agent {

namespace {
std::vector<unsigned char> randomBytes(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) throw AgentFailure("the system's random generator failed");
  return bytes;
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}
}  // namespace

std::string randomHex(std::size_t bytes) { return hexOf(randomBytes(bytes)); }

std::string randomIdentifier() {
  std::vector<unsigned char> b = randomBytes(16);
  // The version goes into the high half of byte 6 and the variant into the top two bits of byte 8:
  // 0xB7 becomes 0x47 here, and 0xFF becomes 0xBF below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex = hexOf(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace agent
