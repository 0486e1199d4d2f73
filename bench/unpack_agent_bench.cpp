// Unpacking and verifying a carried agent of the full 100 MiB: wall time against
// `gzip -dc FILE | sha256sum` run in the same go, and peak memory against the decompressed size.
//
//   velkast_unpack_bench [WORK_FOLDER]     prepares the payload once, then measures
//   velkast_unpack_bench --unpack GZ DIGEST   (internal) one unpack in a child process
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/carried_agent.h"
#include "resources/carried_payload.h"
#include "resources/test_payload.h"
#include "support/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

// Read straight into a string of the file's size, so that loading leaves no transient second copy.
std::string readFile(const std::string& path) {
  std::string out(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One unpack, as Setup does it: the carried bytes are in memory, the result is verified. Reports the
// peak resident size before and after, in KiB, on standard output.
int unpackOnce(const std::string& gzPath, const std::string& digestPath) {
  velkast::setCarriedPayloadForTests(readFile(gzPath), readFile(digestPath), "");
  long before = peakResidentKiB();
  auto agent = velkast::unpackAgent();
  if (!agent) {
    std::fprintf(stderr, "unpack failed: %s\n", agent.error().message().c_str());
    return 1;
  }
  std::printf("%ld %ld\n", before, peakResidentKiB());
  return agent->size() == velkast::kCarriedAgentReadLimit ? 0 : 1;
}

struct ChildResult {
  double wallSeconds = 0;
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
  r.peakKiB = usage.ru_maxrss;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unpack") return unpackOnce(argv[2], argv[3]);

  std::string work = argc > 1 ? argv[1] : "/tmp/velkast-unpack-bench";
  std::filesystem::create_directories(work);
  std::string gzPath = work + "/agent.exe.gz";
  std::string digestPath = work + "/agent.exe.sha256";
  const std::size_t size = velkast::kCarriedAgentReadLimit;
  if (!std::filesystem::exists(gzPath) || !std::filesystem::exists(digestPath)) {
    std::printf("preparing a %zu-byte agent...\n", size);
    std::string agent = velkast::fakeAgentForTests(size);
    writeFile(gzPath, velkast::gzipForTests(agent, 9));
    writeFile(digestPath, velkast::sha256Hex(agent) + "\n");
  }
  std::string self = std::filesystem::canonical("/proc/self/exe");
  std::printf("payload: %zu bytes decompressed, %ju bytes compressed\n", size,
              static_cast<std::uintmax_t>(std::filesystem::file_size(gzPath)));

  const int rounds = 5;
  std::vector<double> ours, pipeline;
  long peakKiB = 0, unpackKiB = 0;
  std::string expected = readFile(digestPath).substr(0, 64);
  for (int i = 0; i < rounds; ++i) {
    ChildResult r = runChild({self, "--unpack", gzPath, digestPath});
    if (r.status != 0) {
      std::fprintf(stderr, "the unpack child failed\n");
      return 1;
    }
    ours.push_back(r.wallSeconds);
    peakKiB = std::max(peakKiB, r.peakKiB);
    long before = 0, after = 0;
    std::sscanf(r.output.c_str(), "%ld %ld", &before, &after);
    unpackKiB = std::max(unpackKiB, after - before);
    ChildResult p = runChild({"/bin/sh", "-c", "gzip -dc '" + gzPath + "' | sha256sum | grep -q " + expected});
    if (p.status != 0) {
      std::fprintf(stderr, "the gzip | sha256sum pipeline failed\n");
      return 1;
    }
    pipeline.push_back(p.wallSeconds);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(pipeline.begin(), pipeline.end());
  double ourMedian = ours[rounds / 2], pipeMedian = pipeline[rounds / 2];
  auto ofSize = [size](long kib) { return static_cast<double>(kib) * 1024.0 / static_cast<double>(size); };
  std::printf("unpack and verify (child process): median %.3f s (best %.3f s)\n", ourMedian, ours.front());
  std::printf("gzip -dc | sha256sum:               median %.3f s (best %.3f s)\n", pipeMedian, pipeline.front());
  std::printf("time ratio (median): %.2f   aim <= 1.10\n", ourMedian / pipeMedian);
  std::printf("memory the unpack adds at its peak: %ld KiB = %.3f x the decompressed size   aim <= 1.10\n", unpackKiB,
              ofSize(unpackKiB));
  std::printf("whole process peak (with the compressed input and the runtime): %ld KiB = %.3f x\n", peakKiB,
              ofSize(peakKiB));
  return 0;
}
