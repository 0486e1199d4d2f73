#include "resources/test_payload.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "resources/carried_payload.h"
#include "support/sha256.h"

namespace velkast {

std::string gzipForTests(std::string_view data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  out.resize(deflateBound(&z, data.size()));
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::size_t in = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    std::size_t take = std::min(data.size() - in, kChunk);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in));
    z.avail_in = static_cast<uInt>(take);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(std::min(out.size() - z.total_out, kChunk));
    bool last = in + take == data.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in += take - z.avail_in;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("deflate failed");
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string fakeAgentForTests(std::size_t size, std::uint32_t seed) {
  // Runs of repeated words among random bytes: compresses to roughly a third, as executables do.
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  using namespace std::string_view_literals;
  static constexpr std::string_view kWords[] = {"GetProcAddress"sv, "\0\0\0\0\0\0\0\0"sv, "kernel32.dll"sv,
                                                "\x48\x89\x5c\x24"sv, "std::basic_string"sv, "\xff\xff\xff\xff"sv,
                                                "Velkast"sv, "\x90\x90\x90"sv};
  std::size_t i = 0;
  while (i < size) {
    std::uint32_t r = next();
    if (r % 4 == 0) {
      out[i++] = static_cast<char>(r >> 8);
    } else {
      std::string_view word = kWords[(r >> 8) % std::size(kWords)];
      std::size_t n = std::min(word.size(), size - i);
      std::copy_n(word.data(), n, out.data() + i);
      i += n;
    }
  }
  if (size >= 2) {
    out[0] = 'M';
    out[1] = 'Z';
  }
  return out;
}

ScopedCarriedPayload carryAgentForTests(std::string_view agent) {
  return ScopedCarriedPayload(gzipForTests(agent), sha256Hex(agent) + "\n", "Notices for tests.\n");
}

ScopedCarriedPayload carryTheRunnersAgent() { return carryAgentForTests(fakeAgentForTests(65536, 22)); }

}  // namespace velkast
