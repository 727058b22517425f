// One monitor of the desktop, as every source of the monitor list reports it (Hyprland, X11,
// Windows, the desktop layer).
#pragma once

#include <string>

namespace tavelo::monitors {

struct Monitor {
  int index = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name{};
  bool is_primary = false;

  // "Monitor 0 HDMI-A-1: 800×600 at (0, 0) — primary"
  std::string label() const;
  bool operator==(const Monitor&) const = default;
};

}  // namespace tavelo::monitors
