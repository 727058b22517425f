/*
 * Builds a monitor's one-line text; an unnamed one gives, say, "Monitor 1: 1920×1080 at (1920,
 * 0)", without a gap.
 */
#include "core/vocabulary/screens.hpp"

#include <fmt/format.h>

namespace tavelo::monitors {

std::string Monitor::label() const {
  std::string text = fmt::format("Monitor {}", index);
  if (!name.empty()) text += " " + name;
  text += fmt::format(": {}×{} at ({}, {})", width, height, x, y);
  if (is_primary) text += " — primary";
  return text;
}

}  // namespace tavelo::monitors
