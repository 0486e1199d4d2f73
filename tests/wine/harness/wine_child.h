#pragma once
// Running a built program as a real child process under Wine, with its streams captured.
#include <cstdint>
#include <string>
#include <vector>

namespace velkast::winetest {

struct ChildRun {
  bool started = false;
  std::uint32_t startError = 0;  // GetLastError of CreateProcessW when not started
  bool timedOut = false;
  std::uint32_t exitCode = 0;
  std::string standardOutput;
  std::string standardError;
};

// Starts `program` with `arguments` (each quoted as Windows' argument rules need), feeds `input` on its
// standard input and closes it, and waits at most `timeoutMs`; a child still running then is terminated.
ChildRun runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input = "", std::uint32_t timeoutMs = 60000);

}  // namespace velkast::winetest
