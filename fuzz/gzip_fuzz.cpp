// The gzip reader against zlib's own gzip decoding (one or more members), at a large and at a small
// output limit; then the carried agent's unpack with its digest check, against the same reference.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "install/carried_agent.h"
#include "resources/carried_payload.h"
#include "support/gzip.h"

using namespace velkast;

namespace {

struct Reference {
  bool ok = false;  // the whole stream decoded, or more than the limit came out before any fault
  std::string out;  // at most limit + 1 bytes
};

Reference referenceGunzip(std::string_view in, std::size_t limit) {
  Reference r;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fuzz::broken("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buffer[4096];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    int rc = inflate(&z, Z_NO_FLUSH);
    r.out.append(buffer, sizeof buffer - z.avail_out);
    if (r.out.size() > limit) {
      r.out.resize(limit + 1);
      r.ok = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) {
        r.ok = true;
        break;
      }
      inflateReset(&z);  // a further member follows
      continue;
    }
    if (rc == Z_OK) continue;
    break;  // corrupt, or the input ran out (Z_BUF_ERROR)
  }
  inflateEnd(&z);
  return r;
}

std::string referenceSha256(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) fuzz::broken("EVP_Digest");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void compareAt(std::string_view input, std::size_t limit) {
  Reference want = referenceGunzip(input, limit);
  auto reader = GzipReader::open(input);
  Result<std::string> got = reader ? reader->readAll(limit) : Result<std::string>(fail(reader.error()));
  if (!want.ok) {
    fuzz::require(!got, "zlib refuses the stream, the reader accepted " + std::to_string(got ? got->size() : 0) +
                            " bytes at limit " + std::to_string(limit));
    return;
  }
  fuzz::require(got.has_value(), "zlib decodes the stream, the reader refused at limit " + std::to_string(limit) +
                                     ": " + (got ? "" : got.error().message()));
  if (want.out.size() > limit) want.out.resize(limit);
  fuzz::require(*got == want.out, "the reader's bytes differ from zlib's at limit " + std::to_string(limit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  compareAt(input, std::size_t{1} << 20);
  compareAt(input, size == 0 ? 0 : data[size - 1] % 64);

  // The unpack with its digest: accepted exactly when zlib decodes the whole stream to an executable of
  // at least the minimum size whose digest is the one carried; any other digest fails the integrity check.
  // The reader reserves what the last trailer claims, up to its 100 MiB limit: inputs claiming more than
  // 16 MiB are left to the two comparisons above, or every run would allocate that much.
  std::uint32_t claimed = size < 4 ? 0 : data[size - 4] | data[size - 3] << 8 | data[size - 2] << 16 | std::uint32_t{data[size - 1]} << 24;
  if (claimed > (1u << 24)) return 0;
  Reference whole = referenceGunzip(input, kCarriedAgentReadLimit);
  std::string digest = whole.ok ? referenceSha256(whole.out) : std::string(64, '0');
  bool valid = whole.ok && whole.out.size() >= kCarriedAgentMinimumSize && whole.out.starts_with("MZ");
  ScopedCarriedPayload carried(std::string(input), digest + "\n", "");
  auto agent = unpackAgent();
  fuzz::require(agent.has_value() == valid, std::string("unpack ") + (agent ? "accepted" : "refused") +
                                                " what the reference " + (valid ? "accepts" : "refuses"));
  if (agent) fuzz::require(*agent == whole.out, "unpacked bytes differ from zlib's");
  if (valid) {
    std::string other = digest;
    other[0] = other[0] == '0' ? '1' : '0';
    ScopedCarriedPayload wrong(std::string(input), other + "\n", "");
    auto refused = unpackAgent();
    fuzz::require(!refused && refused.error().message() == "the bundled Windows agent failed its integrity check",
                  "a wrong digest was not refused");
  }
  return 0;
}
