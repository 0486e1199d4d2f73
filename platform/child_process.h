#pragma once
// A hidden child process with standard input, captured output and a time-out, as one step.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace velkast::platform {

// How every hidden child is created, as the adapter hands it to CreateProcessW.
namespace child {
inline constexpr std::uint32_t kCreateSuspended = 0x00000004;         // put in its job before it runs
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;         // a console program gets no console
inline constexpr std::uint32_t kExtendedStartupInfoPresent = 0x00080000;  // the list of inherited handles
inline constexpr std::uint32_t kCreationFlags =
    kCreateNoWindow | kCreateUnicodeEnvironment | kCreateSuspended | kExtendedStartupInfoPresent;
inline constexpr std::uint32_t kStartfUseShowWindow = 0x00000001;
inline constexpr std::uint32_t kStartfUseStdHandles = 0x00000100;
inline constexpr std::uint32_t kStartupFlags = kStartfUseShowWindow | kStartfUseStdHandles;
inline constexpr std::uint16_t kSwHide = 0;  // a window program's first window stays hidden
}  // namespace child

struct ChildRequest {
  std::string executable;   // full path
  std::string commandLine;  // the whole command line, program quoted first
  std::string input;        // delivered on standard input, then end of file
  // The child's whole environment: nothing of Setup's own is inherited. Names are unique without regard
  // to case; the adapter hands the block over sorted as Windows requires.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string workingDirectory;  // the child's current folder; never Setup's own
  std::chrono::milliseconds timeout{0};  // zero: no time-out
  // Receives standard output and error, in write order, as they are read. Calls come one at a time and
  // never after runHidden has returned; the pipe is read to its end whatever the receiver keeps.
  std::function<void(std::string_view)> output;
};

struct ChildOutcome {
  bool started = false;
  WinCode startError = 0;
  bool timedOut = false;  // the child was terminated at its time-out
  std::uint32_t exitCode = 0;
};

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  // CreateProcessW with child::kCreationFlags and child::kStartupFlags (SW_HIDE), the request's environment
  // block and folder, pipes (the child inherits their ends and nothing else), wait, terminate the child's
  // whole tree at the time-out.
  virtual ChildOutcome runHidden(const ChildRequest& request) = 0;
};

}  // namespace velkast::platform
