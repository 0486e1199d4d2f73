/*
 * Turns the system time, the performance counter and Sleep into the port's chrono types. The three
 * methods share no state and can be called in any order.
 */
#include "platform/win32/clock.h"

#include <windows.h>

#include <algorithm>

namespace velkast::win32 {

namespace {
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
}  // namespace

platform::WallTime WinClock::now() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  auto sinceEpoch = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks - kUnixEpochInFileTime);
  return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(sinceEpoch));
}

platform::Monotonic WinClock::monotonic() {
  LARGE_INTEGER frequency{}, counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // Whole seconds and the remainder apart, so the multiplication cannot overflow.
  std::int64_t seconds = counter.QuadPart / frequency.QuadPart;
  std::int64_t rest = counter.QuadPart % frequency.QuadPart;
  // With a frequency of 10,000,000 and a counter of 25,000,001, the 2 whole seconds and the rest
  // of 5,000,001 give 2,500,000,100 ns.
  std::chrono::nanoseconds ns(seconds * 1'000'000'000LL + rest * 1'000'000'000LL / frequency.QuadPart);
  return platform::Monotonic(std::chrono::duration_cast<platform::Monotonic::duration>(ns));
}

void WinClock::sleep(std::chrono::milliseconds duration) {
  // A negative duration counts as 0, and the loop body still runs once, as Sleep(0). A wait of
  // 3,000,000,000 ms becomes one of 2,147,483,647 and one of 852,516,353.
  std::int64_t left = std::max<std::int64_t>(duration.count(), 0);
  // INFINITE is 0xFFFFFFFF: longer waits go in pieces below it.
  do {
    DWORD piece = static_cast<DWORD>(std::min<std::int64_t>(left, 0x7FFFFFFF));
    Sleep(piece);
    left -= piece;
  } while (left > 0);
}

}  // namespace velkast::win32
