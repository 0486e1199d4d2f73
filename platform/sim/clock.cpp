#include "platform/sim/clock.h"

namespace velkast::sim {

// 2026-12-15 10:00:00 UTC: a fixed start so every run of a test sees the same times.
SimClock::SimClock() : wallStart_(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{10}) {}

platform::WallTime SimClock::now() {
  if (gate) gate();
  return wallStart_ + std::chrono::duration_cast<platform::WallTime::duration>(elapsed());
}

platform::Monotonic SimClock::monotonic() {
  if (gate) gate();
  return monotonicNow();
}

void SimClock::sleep(std::chrono::milliseconds duration) {
  if (gate) gate();
  advance(duration);
}

}  // namespace velkast::sim
