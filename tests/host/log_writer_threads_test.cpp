// The log writer is shared by the window thread and the worker: entries written from several threads at
// once must each land whole, on a line of their own. The ThreadSanitizer run (preset tsan) builds this file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/session_open.h"
#include "platform/sim/machine.h"

namespace velkast {
namespace {

constexpr const char* kLog = "C:\\ProgramData\\Velkast\\QEL\\Logs\\Setup-v23.log";

TEST(LogWriterThreads, EntriesFromManyThreadsStayWhole) {
  sim::SimMachine m;
  auto session = openSession();
  ASSERT_TRUE(session) << session.error().message();
  const std::size_t before = m.files.content(kLog).size();

  constexpr int kThreads = 4;
  constexpr int kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&session, t] {
      // Long enough that a torn write would show, with the thread and entry in every line.
      std::string padding(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) {
        if (i % 2 == 0) {
          (*session)->log("thread " + std::to_string(t) + " entry " + std::to_string(i) + " " + padding);
        } else {
          (*session)->logger->logf("thread %d entry %d %s", t, i, padding.c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(m.files.content(kLog).substr(before));
  std::map<int, int> nextEntry;
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // "YYYY/MM/DD hh:mm:ss thread T entry I PADDING"
    int t = -1, i = -1;
    char rest[400] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + 20, "thread %d entry %d %399s", &t, &i, rest), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(std::string(rest), std::string(300, static_cast<char>('a' + t))) << line;
    // Each thread's own entries keep their order.
    EXPECT_EQ(i, nextEntry[t]) << line;
    nextEntry[t] = i + 1;
  }
  EXPECT_EQ(count, kThreads * kEntries);
}

}  // namespace
}  // namespace velkast
