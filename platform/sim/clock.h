#pragma once
// The virtual clock: sleeping advances it at once. The wizard's worker and window threads may both use it.
#include <atomic>
#include <cstdint>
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

  void setWallTime(platform::WallTime t) {
    wallStart_ = t - std::chrono::duration_cast<platform::WallTime::duration>(elapsed());
  }
  void advance(std::chrono::nanoseconds d) { elapsed_ += d.count(); }
  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(elapsed_.load()); }
  // What monotonic() answers, without passing the gate: for the machine's own bookkeeping.
  platform::Monotonic monotonicNow() const { return platform::Monotonic{} + elapsed(); }
  // Called first by every use through the port (now, monotonic, sleep).
  std::function<void()> gate;
  // The machine's time zone name; Setup must never depend on it (its times are UTC).
  std::string timeZone = "UTC";

 private:
  platform::WallTime wallStart_;
  std::atomic<std::int64_t> elapsed_{0};  // nanoseconds
};

}  // namespace velkast::sim
