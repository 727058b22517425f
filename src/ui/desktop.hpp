// The desktop's monitor list outside Hyprland, from Qt's screens.
#pragma once

#include <vector>

#include "core/placement/monitors.hpp"

namespace tavelo::desktop {

// Whether a Qt application could open its display now (checked without creating any Qt object).
bool display_usable();

// Qt's screens in Qt's order: name, geometry and primary flag. Uses the running QGuiApplication,
// or creates one for the call when no application object exists and the display is usable;
// otherwise fails with "No display available to list monitors."
std::vector<monitors::Monitor> qt_desktop_monitors();

// Makes qt_desktop_monitors the source of list_monitors outside Hyprland.
void install_desktop_monitor_source();

}  // namespace tavelo::desktop
