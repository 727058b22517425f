// Everything the launch reads from the outside world, handed in as one value: the running program
// gets its own (process_launch_context), a test a throw-away home, PATH, desktop and clock.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "core/placement/monitors.hpp"
#include "core/placement/window_placement.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/platform.hpp"

namespace tavelo::browser {

struct LaunchContext {
  Platform platform = Platform::other;
  // PATH (the browser search), HOME and XDG_DATA_HOME (the shared profile), the session
  // (XDG_SESSION_TYPE, WAYLAND_DISPLAY) and DISPLAY (the desktop that places windows).
  Environment env{};
  // The desktop's own monitor list, used outside Hyprland and XWayland; empty when there is none
  // (the list then fails with monitors::NO_DISPLAY_MESSAGE). The desktop layer installs Qt's.
  monitors::DesktopSource desktop_monitors{};
  // Opens the desktop on which window screens are placed outside Hyprland (an X11 display, XWayland
  // on a Wayland desktop, or Windows); it gives none when windows cannot be placed there.
  window_placement::DesktopOpener open_desktop = [] { return nullptr; };
  // Every pause of a launch and the wait for a new window on the desktop.
  Clock clock = system_clock();
  // How Hyprland is reached.
  hyprland::Hyprctl hyprctl{};
};

// The running program's: its platform and environment, the desktop of its DISPLAY, the system
// clock and hyprctl; no desktop monitor list (the desktop layer adds Qt's).
LaunchContext process_launch_context();

}  // namespace tavelo::browser
