#include "support/sha256.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace velkast {

namespace {

std::string lowerHex(const unsigned char* digest, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0xF];
  }
  return out;
}

[[noreturn]] void cryptoFault(const char* what) { throw std::runtime_error(std::string("SHA-256: ") + what + " failed"); }

}  // namespace

#ifdef _WIN32

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    cryptoFault("BCryptOpenAlgorithmProvider");
  }
  if (!BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    cryptoFault("BCryptCreateHash");
  }
}

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes a 32-bit length.
  constexpr std::size_t kChunk = 1u << 30;
  while (!bytes.empty()) {
    std::size_t n = bytes.size() < kChunk ? bytes.size() : kChunk;
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, data, static_cast<ULONG>(n), 0))) cryptoFault("BCryptHashData");
    bytes.remove_prefix(n);
  }
}

std::string Sha256::finishHex() {
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) cryptoFault("BCryptFinishHash");
  return lowerHex(digest, sizeof digest);
}

#else

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    cryptoFault("EVP_DigestInit_ex");
  }
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) cryptoFault("EVP_DigestUpdate");
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &size) != 1 || size != 32) cryptoFault("EVP_DigestFinal_ex");
  return lowerHex(digest, size);
}

#endif

Sha256::~Sha256() = default;

std::string sha256Hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finishHex();
}

}  // namespace velkast
