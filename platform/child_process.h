#pragma once
// A hidden child process with standard input, captured output and a time-out, as one step.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace velkast::platform {

struct ChildRequest {
  std::string executable;   // full path
  std::string commandLine;  // the whole command line, program quoted first
  std::string input;        // delivered on standard input, then end of file
  std::vector<std::pair<std::string, std::string>> extraEnvironment;  // added to the inherited environment
  std::string workingDirectory;  // empty: inherit
  std::chrono::milliseconds timeout{0};  // zero: no time-out
  // Output kept at most (zero: all of it); what comes after is still read, so the child never blocks.
  std::size_t outputLimit = 0;
};

struct ChildOutcome {
  bool started = false;
  WinCode startError = 0;
  bool timedOut = false;  // the child was terminated at its time-out
  std::uint32_t exitCode = 0;
  std::string output;  // standard output and error, in write order
};

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  // CreateProcessW with CREATE_NO_WINDOW and SW_HIDE, pipes (the child inherits their ends and nothing
  // else), wait, terminate the child's whole tree at the time-out.
  virtual ChildOutcome runHidden(const ChildRequest& request) = 0;
};

}  // namespace velkast::platform
