// The desktop's monitor list outside Hyprland, from Qt's screens.
#pragma once

#include <vector>

#include "core/launch/launch_context.hpp"
#include "core/placement/monitors.hpp"

namespace tavelo::desktop {

// Whether a Qt application could open its display now (checked without creating any Qt object, in
// bounded time, with Qt's -platform and -display options of the command line in place of the
// environment's QT_QPA_PLATFORM and DISPLAY).
bool display_usable();

// For the launcher's start: false when a display is named (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM
// or their options) and does not answer within monitors::DISPLAY_CHECK_SECONDS. With none named the
// launch decides, through Hyprland or with the no-display sentence of the monitor list.
bool named_display_answers();

// Qt's screens in Qt's order: name, geometry and primary flag. Uses the running QGuiApplication,
// or creates one for the call when no application object exists and the display is usable;
// otherwise fails with "No display available to list monitors."
std::vector<monitors::Monitor> qt_desktop_monitors();

// The running program's launch context with qt_desktop_monitors as the desktop's monitor list.
browser::LaunchContext launch_context();

}  // namespace tavelo::desktop
