// Changes to how a test's Hyprctl runs the program: a shorter deadline, or a clock charged for
// every run, as a busy compositor's calls take time.
#pragma once

#include <string>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "core/platform/process.hpp"
#include "support/manual_clock.hpp"

namespace tavelo::testing {

// The Hyprctl with every run ended after `seconds` (a hung hyprctl then costs the test less).
inline hyprland::Hyprctl with_deadline(hyprland::Hyprctl hyprctl, double seconds) {
  hyprctl.run = [run = hyprctl.run, seconds](const std::vector<std::string>& args, process::RunOptions options) {
    options.timeout_seconds = seconds;
    return run(args, options);
  };
  return hyprctl;
}

// The Hyprctl with `clock` advanced by `seconds` before every run.
inline hyprland::Hyprctl charging(hyprland::Hyprctl hyprctl, const ManualClock& clock, double seconds) {
  hyprctl.run = [run = hyprctl.run, clock, seconds](const std::vector<std::string>& args,
                                                    const process::RunOptions& options) {
    clock.advance(seconds);
    return run(args, options);
  };
  return hyprctl;
}

}  // namespace tavelo::testing
