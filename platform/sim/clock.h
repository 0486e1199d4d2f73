#pragma once
// The virtual clock: sleeping advances it at once.
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace velkast::sim {

class SimClock : public platform::Clock {
 public:
  SimClock();
  platform::WallTime now() override;
  platform::Monotonic monotonic() override;
  void sleep(std::chrono::milliseconds duration) override;

  void setWallTime(platform::WallTime t) { wallStart_ = t - elapsed_; }
  void advance(std::chrono::nanoseconds d) { elapsed_ += d; }
  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  // The machine's time zone name; Setup must never depend on it (its times are UTC).
  std::string timeZone = "UTC";

 private:
  platform::WallTime wallStart_;
  std::chrono::nanoseconds elapsed_{0};
};

}  // namespace velkast::sim
