// The windows build's unpack, measured under Wine: the shipped unpackAgent() (zlib, BCrypt, the second
// thread) against `gzip -dc | sha256sum` and against a floor (one inflate call into an allocated buffer,
// then BCrypt's SHA-256), interleaved round by round; and the memory the unpack adds at its peak.
//
//   velkast_unpack_wine_bench GZ DIGEST [ROUNDS]      (bench/wine-unpack.sh prepares the files)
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
#include <iterator>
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

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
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

// The Linux pipeline, started through Wine (which runs a Unix program it is handed); -1 when it
// cannot be started or prints another digest.
double timePipeline(const std::string& linuxGz) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::string command = "Z:\\bin\\sh -c \"gzip -dc '" + linuxGz + "' | sha256sum\"";
  PROCESS_INFORMATION process{};
  auto start = Clock::now();
  BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return -1;
  }
  std::string output;
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
  WaitForSingleObject(process.hProcess, INFINITE);
  double took = seconds(Clock::now() - start);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  return output.starts_with(benchDigest.substr(0, 64)) ? took : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A Windows path on Wine's Z: drive back to its Linux form, for the Linux pipeline.
std::string linuxPath(std::string path) {
  if (path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: velkast_unpack_wine_bench GZ DIGEST [ROUNDS]\n");
    return 2;
  }
  if (!readFile(argv[1], benchGzip) || !readFile(argv[2], benchDigest) || benchGzip.size() < 18) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
  std::string linuxGz = linuxPath(argv[1]);

  std::vector<double> unpack, pipeline, floor, toPipeline, toFloor;
  std::size_t before = peakWorkingSetKiB(), addedKiB = 0;
  for (int i = 0; i < rounds; ++i) {
    double u = timeUnpack();
    if (i == 0) addedKiB = peakWorkingSetKiB() - before;
    double p = timePipeline(linuxGz);
    double f = timeFloor();
    if (u < 0 || f < 0) {
      std::fprintf(stderr, "a measured step failed (unpack %.3f, floor %.3f)\n", u, f);
      return 1;
    }
    unpack.push_back(u);
    floor.push_back(f);
    toFloor.push_back(u / f);
    if (p > 0) {
      pipeline.push_back(p);
      toPipeline.push_back(u / p);
    }
  }
  std::printf("payload: %zu bytes compressed; %d rounds, interleaved, in one process under Wine\n", benchGzip.size(),
              rounds);
  std::printf("  unpackAgent() (zlib, BCrypt, second thread)  median %.3f s\n", median(unpack));
  if (pipeline.empty()) {
    std::printf("  gzip -dc | sha256sum                         could not be started from Wine\n");
  } else {
    std::printf("  gzip -dc | sha256sum (started from Wine)     median %.3f s\n", median(pipeline));
  }
  std::printf("  floor: one inflate call + BCrypt SHA-256     median %.3f s\n", median(floor));
  if (!toPipeline.empty()) std::printf("  unpack / (gzip -dc | sha256sum)  %.2f   aim <= 0.60\n", median(toPipeline));
  std::printf("  unpack / floor                   %.2f   aim <= 1.50\n", median(toFloor));
  if (before > 0) {
    std::printf("  memory the first unpack adds at its peak: %zu KiB\n", addedKiB);
  }
  return 0;
}
