// Unpacking and verifying a carried agent of the full 100 MiB, against `gzip -dc FILE | sha256sum` and
// against a floor (zlib inflating the whole stream in one call into an allocated buffer, then SHA-256),
// interleaved round by round in one run; and the memory the unpack adds at its peak.
//
//   velkast_unpack_bench [--size BYTES] [--rounds N] [WORK_FOLDER]
//   velkast_unpack_bench --smoke            a small payload, one round: proves the benchmark runs
//   velkast_unpack_bench --prepare [WORK_FOLDER]  only writes the payload (for bench/wine-unpack.sh)
//   velkast_unpack_bench --unpack GZ DIGEST  (internal) one unpack in a fresh process
//   velkast_unpack_bench --floor GZ DIGEST [--touched]  (internal) the floor in a fresh process
//
// Each unpack and floor runs in a child process of its own, so that its memory is fresh as in Setup;
// the child times the call alone, and its whole life (start, reading the file) is shown apart.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "install/carried_agent.h"
#include "resources/carried_payload.h"
#include "resources/test_payload.h"
#include "support/sha256.h"

#ifndef VELKAST_BUILD_TYPE
#define VELKAST_BUILD_TYPE "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Read straight into a string of the file's size, so that loading leaves no transient second copy.
std::string readFile(const std::string& path) {
  std::string out(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// Whole or not at all: an interrupted preparation leaves no payload that a later run would trust.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path + ".part", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  std::filesystem::rename(path + ".part", path);
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One unpack, as Setup does it: the carried bytes are in memory, the result is verified. Prints the
// call's seconds and the peak resident KiB before and after it.
int unpackOnce(const std::string& gzPath, const std::string& digestPath) {
  velkast::ScopedCarriedPayload carried(readFile(gzPath), readFile(digestPath), "");
  long before = peakResidentKiB();
  auto start = Clock::now();
  auto agent = velkast::unpackAgent();
  double took = seconds(Clock::now() - start);
  if (!agent) {
    std::fprintf(stderr, "unpack failed: %s\n", agent.error().message().c_str());
    return 1;
  }
  std::printf("%.6f %ld %ld\n", took, before, peakResidentKiB());
  return 0;
}

// The floor: one inflate call over the whole gzip stream (zlib checks the trailer) into a buffer
// allocated beforehand, then one SHA-256. `touched`: the buffer's pages are faulted in beforehand too.
int floorOnce(const std::string& gzPath, const std::string& digestPath, bool touched) {
  std::string gz = readFile(gzPath);
  std::string digest = readFile(digestPath).substr(0, 64);
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::size_t{static_cast<unsigned char>(gz[gz.size() - 4 + i])} << (8 * i);
  std::unique_ptr<char[]> buffer(new char[size + 1]);
  if (touched) std::memset(buffer.get(), 0, size + 1);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return 1;
  auto start = Clock::now();
  z.next_in = reinterpret_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(buffer.get());
  z.avail_out = static_cast<uInt>(size + 1);
  int rc = inflate(&z, Z_FINISH);
  std::string got = velkast::sha256Hex(std::string_view(buffer.get(), z.total_out));
  double took = seconds(Clock::now() - start);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || got != digest) {
    std::fprintf(stderr, "the floor's inflate failed\n");
    return 1;
  }
  std::printf("%.6f\n", took);
  return 0;
}

struct ChildResult {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
  int status = -1;
  std::string output;
};

ChildResult runChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  ChildResult r;
  char buffer[256];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) r.output.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  rusage usage{};
  wait4(pid, &r.status, 0, &usage);
  r.wallSeconds = seconds(Clock::now() - start);
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  r.cpuSeconds = tv(usage.ru_utime) + tv(usage.ru_stime);
  r.peakKiB = usage.ru_maxrss;
  return r;
}

struct Series {
  std::vector<double> values;
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double best() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
};

void printRow(const char* what, const Series& s) {
  std::printf("  %-44s median %.3f s   best %.3f s\n", what, s.median(), s.best());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unpack") return unpackOnce(argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--floor") return floorOnce(argv[2], argv[3], argc == 5);

  std::size_t size = velkast::kCarriedAgentReadLimit;
  int rounds = 5;
  bool prepareOnly = false;
  std::string work = "/tmp/velkast-unpack-bench";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--smoke") {
      size = 4 << 20;
      rounds = 1;
      work = std::filesystem::temp_directory_path() / ("velkast-unpack-smoke-" + std::to_string(getpid()));
    } else if (arg == "--prepare") {
      prepareOnly = true;
    } else if (arg == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("--")) {
      work = arg;
    } else {
      std::fprintf(stderr, "usage: velkast_unpack_bench [--smoke | --prepare] [--size BYTES] [--rounds N] [WORK_FOLDER]\n");
      return 2;
    }
  }
  if (size < velkast::kCarriedAgentMinimumSize || size > velkast::kCarriedAgentReadLimit) {
    std::fprintf(stderr, "the size must be between %zu and %zu bytes\n", velkast::kCarriedAgentMinimumSize,
                 velkast::kCarriedAgentReadLimit);
    return 2;
  }

  std::filesystem::create_directories(work);
  std::string gzPath = work + "/agent-" + std::to_string(size) + ".exe.gz";
  std::string digestPath = work + "/agent-" + std::to_string(size) + ".exe.sha256";
  if (!std::filesystem::exists(gzPath) || !std::filesystem::exists(digestPath)) {
    std::fprintf(stderr, "preparing a %zu-byte agent...\n", size);
    std::string agent = velkast::fakeAgentForTests(size);
    writeFile(gzPath, velkast::gzipForTests(agent, 9));
    writeFile(digestPath, velkast::sha256Hex(agent) + "\n");
  }
  if (prepareOnly) {
    std::printf("%s\n%s\n", gzPath.c_str(), digestPath.c_str());
    return 0;
  }
  std::string self = std::filesystem::canonical("/proc/self/exe");
  std::string expected = readFile(digestPath).substr(0, 64);
  std::printf("build: %s%s\n", VELKAST_BUILD_TYPE,
              std::string(VELKAST_BUILD_TYPE) == "Release" ? "" : "   (not optimised: these figures say nothing)");
  std::printf("payload: %zu bytes decompressed, %ju bytes compressed; %d rounds, interleaved\n", size,
              static_cast<std::uintmax_t>(std::filesystem::file_size(gzPath)), rounds);

  Series unpack, unpackChild, unpackCpu, pipeline, pipelineCpu, floorAllocated, floorTouched, toPipeline, toFloor;
  long unpackKiB = 0;
  for (int i = 0; i < rounds; ++i) {
    ChildResult u = runChild({self, "--unpack", gzPath, digestPath});
    ChildResult p = runChild({"/bin/sh", "-c", "gzip -dc '" + gzPath + "' | sha256sum"});
    ChildResult f = runChild({self, "--floor", gzPath, digestPath});
    ChildResult t = runChild({self, "--floor", gzPath, digestPath, "--touched"});
    if (u.status != 0 || p.status != 0 || f.status != 0 || t.status != 0 || !p.output.starts_with(expected)) {
      std::fprintf(stderr, "a measured child failed (unpack %d, pipeline %d, floor %d %d)\n", u.status, p.status,
                   f.status, t.status);
      return 1;
    }
    double call = 0;
    long before = 0, after = 0;
    std::sscanf(u.output.c_str(), "%lf %ld %ld", &call, &before, &after);
    unpack.values.push_back(call);
    unpackChild.values.push_back(u.wallSeconds);
    unpackCpu.values.push_back(u.cpuSeconds);
    unpackKiB = std::max(unpackKiB, after - before);
    pipeline.values.push_back(p.wallSeconds);
    pipelineCpu.values.push_back(p.cpuSeconds);
    floorAllocated.values.push_back(std::strtod(f.output.c_str(), nullptr));
    floorTouched.values.push_back(std::strtod(t.output.c_str(), nullptr));
    toPipeline.values.push_back(call / p.wallSeconds);
    toFloor.values.push_back(call / floorAllocated.values.back());
  }

  std::printf("wall time:\n");
  printRow("unpackAgent() (the call)", unpack);
  printRow("gzip -dc | sha256sum (whole pipeline)", pipeline);
  printRow("floor: one inflate call + SHA-256", floorAllocated);
  printRow("  the same into pre-touched memory", floorTouched);
  printRow("unpack child process, start to end", unpackChild);
  std::printf("cpu time (user + system, whole process):\n");
  printRow("unpack child process", unpackCpu);
  printRow("gzip -dc | sha256sum", pipelineCpu);
  std::printf("ratios (median of the rounds' own ratios):\n");
  std::printf("  unpack / (gzip -dc | sha256sum)  %.2f   aim <= 0.60\n", toPipeline.median());
  std::printf("  unpack / floor                   %.2f   aim <= 1.50\n", toFloor.median());
  std::printf("memory the unpack adds at its peak: %ld KiB = %.3f x the agent   aim <= 1.10\n", unpackKiB,
              static_cast<double>(unpackKiB) * 1024.0 / static_cast<double>(size));
  if (work.find("velkast-unpack-smoke-") != std::string::npos) std::filesystem::remove_all(work);
  return 0;
}
