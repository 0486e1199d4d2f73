#pragma once
// The Windows clocks: precise system time, the performance counter, Sleep.
#include "platform/clock.h"

namespace velkast::win32 {

class WinClock : public platform::Clock {
 public:
  platform::WallTime now() override;
  platform::Monotonic monotonic() override;
  void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace velkast::win32
