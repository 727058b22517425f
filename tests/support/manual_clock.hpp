// A clock for the tests of wait loops and pauses: time stands still until something sleeps, and
// every sleep moves it on by exactly the time asked for and is recorded.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "core/platform/clock.hpp"

namespace tavelo::testing {

class ManualClock {
 public:
  // The clock to hand to the code under test; it shares this object's time and record.
  Clock clock() const {
    return {.now = [state = state_] { return state->now; },
            .sleep =
                [state = state_](double seconds) {
                  state->sleeps.push_back(seconds);
                  if (seconds > 0)
                    state->now +=
                        std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::duration<double>(seconds));
                }};
  }
  // The time slept so far, in seconds, and each sleep in order.
  double elapsed() const { return std::chrono::duration<double>(state_->now - Clock::TimePoint{}).count(); }
  const std::vector<double>& sleeps() const { return state_->sleeps; }
  void advance(double seconds) const {
    state_->now += std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::duration<double>(seconds));
  }

 private:
  struct State {
    Clock::TimePoint now{};
    std::vector<double> sleeps;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavelo::testing
