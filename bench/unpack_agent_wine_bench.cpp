// The windows build's unpack, measured under Wine: the shipped unpackAgent() (zlib, BCrypt, the second
// thread) against a floor (one inflate call into an allocated buffer, then BCrypt's SHA-256),
// interleaved round by round; and the memory the unpack adds at its peak. bench/wine-unpack.sh runs
// one round per process, with `gzip -dc | sha256sum` in between (Wine starts no Linux program).
//
//   velkast_unpack_wine_bench GZ DIGEST [ROUNDS]
//   velkast_unpack_wine_bench --one GZ DIGEST    one round: "UNPACK_S FLOOR_S ADDED_KIB AGENT_BYTES"
//
// This program carries the payload it reads: its own carriedPayload() is linked in place of the
// embedded one, so that unpackAgent() runs unchanged on a payload of the full 100 MiB.
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "install/carried_agent.h"
#include "resources/carried_payload.h"
#include "support/sha256.h"

namespace {

std::string benchGzip;
std::string benchDigest;

}  // namespace

namespace velkast {
carriedBytes carriedPayload() { return carriedBytes{benchGzip, benchDigest, {}}; }
}  // namespace velkast

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Read straight into a string of the file's size, so that loading leaves no transient second copy.
bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  out.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(out.size())));
}

std::size_t peakWorkingSetKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize / 1024;
}

// -1 when the unpack failed.
double timeUnpack() {
  auto start = Clock::now();
  auto agent = velkast::unpackAgent();
  double took = seconds(Clock::now() - start);
  if (!agent) {
    std::fprintf(stderr, "unpack failed: %s\n", agent.error().message().c_str());
    return -1;
  }
  return took;
}

// One inflate call over the whole gzip stream into a buffer allocated beforehand, then one SHA-256.
double timeFloor() {
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i) {
    size |= std::size_t{static_cast<unsigned char>(benchGzip[benchGzip.size() - 4 + i])} << (8 * i);
  }
  std::unique_ptr<char[]> buffer(new char[size + 1]);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return -1;
  auto start = Clock::now();
  z.next_in = reinterpret_cast<Bytef*>(benchGzip.data());
  z.avail_in = static_cast<uInt>(benchGzip.size());
  z.next_out = reinterpret_cast<Bytef*>(buffer.get());
  z.avail_out = static_cast<uInt>(size + 1);
  int rc = inflate(&z, Z_FINISH);
  std::string digest = velkast::sha256Hex(std::string_view(buffer.get(), z.total_out));
  double took = seconds(Clock::now() - start);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || digest != benchDigest.substr(0, 64)) return -1;
  return took;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool one = argc > 1 && std::string(argv[1]) == "--one";
  int first = one ? 2 : 1;
  if (argc - first < 2 || argc - first > (one ? 2 : 3)) {
    std::fprintf(stderr, "usage: velkast_unpack_wine_bench [--one] GZ DIGEST [ROUNDS]\n");
    return 2;
  }
  if (!readFile(argv[first], benchGzip) || !readFile(argv[first + 1], benchDigest) || benchGzip.size() < 18) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[first], argv[first + 1]);
    return 2;
  }
  int rounds = one ? 1 : (argc - first == 3 ? std::max(1, std::atoi(argv[first + 2])) : 5);
  std::size_t agentBytes = 0;
  for (int i = 0; i < 4; ++i) {
    agentBytes |= std::size_t{static_cast<unsigned char>(benchGzip[benchGzip.size() - 4 + i])} << (8 * i);
  }

  std::vector<double> unpack, floor, toFloor;
  std::size_t before = peakWorkingSetKiB(), addedKiB = 0;
  for (int i = 0; i < rounds; ++i) {
    double u = timeUnpack();
    if (i == 0) addedKiB = peakWorkingSetKiB() - before;
    double f = timeFloor();
    if (u < 0 || f < 0) {
      std::fprintf(stderr, "a measured step failed (unpack %.3f, floor %.3f)\n", u, f);
      return 1;
    }
    unpack.push_back(u);
    floor.push_back(f);
    toFloor.push_back(u / f);
  }
  if (one) {
    std::printf("%.6f %.6f %zu %zu\n", unpack[0], floor[0], addedKiB, agentBytes);
    return 0;
  }
  std::printf("payload: %zu bytes, %zu compressed; %d rounds, interleaved, in one process under Wine\n", agentBytes,
              benchGzip.size(), rounds);
  std::printf("  unpackAgent() (zlib, BCrypt, second thread)  median %.3f s\n", median(unpack));
  std::printf("  floor: one inflate call + BCrypt SHA-256     median %.3f s\n", median(floor));
  std::printf("  unpack / floor                   %.2f   aim <= 1.50\n", median(toFloor));
  std::printf("  memory the first unpack adds at its peak: %zu KiB = %.3f x the agent\n", addedKiB,
              static_cast<double>(addedKiB) * 1024.0 / static_cast<double>(agentBytes));
  return 0;
}
