// The desktop's monitor list outside Hyprland, from Qt's screens.
#pragma once

#include <vector>

#include "core/launch/launch_context.hpp"
#include "core/placement/monitors.hpp"

namespace tavelo::desktop {

// Whether a Qt application could open its display now (checked without creating any Qt object).
bool display_usable();

// Qt's screens in Qt's order: name, geometry and primary flag. Uses the running QGuiApplication,
// or creates one for the call when no application object exists and the display is usable;
// otherwise fails with "No display available to list monitors."
std::vector<monitors::Monitor> qt_desktop_monitors();

// The running program's launch context with qt_desktop_monitors as the desktop's monitor list.
browser::LaunchContext launch_context();

}  // namespace tavelo::desktop
