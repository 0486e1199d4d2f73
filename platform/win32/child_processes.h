#pragma once
// A hidden child process with pipes for its streams, a time-out and a job object that takes its whole
// process tree down with it.
#include "platform/child_process.h"

namespace velkast::win32 {

class WinChildProcesses : public platform::ChildProcesses {
 public:
  platform::ChildOutcome runHidden(const platform::ChildRequest& request) override;
};

}  // namespace velkast::win32
