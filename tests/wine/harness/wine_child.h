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

// Starts `program` without captured streams or inherited handles, as a script starts Setup, and waits at
// most `timeoutMs`. For runs whose descendants outlive them (a service, the desktop, COM's helpers): none
// of them can hold a pipe of this process open.
ChildRun runDetached(const std::string& program, const std::vector<std::string>& arguments,
                     std::uint32_t timeoutMs = 120000);

}  // namespace velkast::winetest
