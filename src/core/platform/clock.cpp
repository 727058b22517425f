/*
 * Computes deadlines and supplies the real monotonic clock, treating waits of zero or less as none
 * and capping long ones.
 */
#include "core/platform/clock.hpp"

#include <algorithm>
#include <thread>

namespace tavelo {

Clock::TimePoint Clock::deadline_after(double seconds) const {
  const TimePoint start = now();
  if (!(seconds > 0)) return start;
  // Uncapped, a huge span would overflow the cast; 1.0e9 s is 1e18 nanosecond ticks, which 64 bits
  // hold.
  const std::chrono::duration<double> span(std::min(seconds, 1.0e9));
  return start + std::chrono::duration_cast<TimePoint::duration>(span);
}

Clock system_clock() {
  return {.now = [] { return std::chrono::steady_clock::now(); },
          .sleep =
              [](double seconds) {
                if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 1.0e9)));
              }};
}

}  // namespace tavelo
