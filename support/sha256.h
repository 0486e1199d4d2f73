#pragma once
// SHA-256 through the platform's crypto library (BCrypt on Windows, libcrypto on the host).
// A failure of the library itself is an unexpected fault and throws std::runtime_error.
#include <memory>
#include <string>
#include <string_view>

namespace velkast {

// Digests given in pieces, for data that arrives in chunks.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the hasher cannot be used afterwards.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace velkast
