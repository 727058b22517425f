// The time that every wait loop and pause reads and spends: the monotonic clock and a sleep, or a
// test's clock that moves only when something sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace tavelo {

struct Clock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(double seconds)> sleep;

  // The moment `seconds` after now: zero, negative and NaN give now, so a loop that runs while
  // now() is before it does not run at all.
  TimePoint deadline_after(double seconds) const;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
Clock system_clock();

}  // namespace tavelo
