#pragma once
// Time comes from the port, so a simulated clock can run a 45-second deadline in microseconds.
#include <chrono>

namespace velkast::platform {

using WallTime = std::chrono::system_clock::time_point;  // UTC
using Monotonic = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in UTC.
  virtual WallTime now() = 0;
  // A clock for deadlines that never steps back.
  virtual Monotonic monotonic() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace velkast::platform
