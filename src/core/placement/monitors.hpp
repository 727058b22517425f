// The numbered list of the desktop's monitors: from Hyprland when its control is available; from
// XWayland on a Wayland desktop whose windows are placed through it; otherwise from the desktop's
// own monitor list (the launch context's, which the desktop layer fills).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/placement/monitor.hpp"
#include "core/platform/platform.hpp"

namespace tavelo::browser {
struct LaunchContext;
}

namespace tavelo::monitors {

inline constexpr std::string_view NO_DISPLAY_MESSAGE = "No display available to list monitors.";

// The desktop's monitors in the order it reports them (the index is set by list_monitors). Fails
// with a one-sentence error when it cannot ask the desktop.
using DesktopSource = std::function<std::vector<Monitor>()>;

// The current list, asked afresh at each call. Hyprland's errors propagate unchanged; only an
// empty Hyprland list (or no Hyprland) leads further: to XWayland's list where it is offered, else
// to the context's desktop monitor list (none there: NO_DISPLAY_MESSAGE).
std::vector<Monitor> list_monitors(const browser::LaunchContext& ctx);

// The entry at `index`, or a runtime error: "No monitors detected." or
// "{Role} monitor {index} is not available ({count} monitor(s) detected)."
Monitor require_monitor(const std::vector<Monitor>& monitors, int index, std::string_view role);

// The list from Hyprland, or none when Hyprland control is not available.
std::optional<std::vector<Monitor>> _from_hyprland(const browser::LaunchContext& ctx);

// On a Wayland desktop other than Hyprland that offers XWayland (DISPLAY opens and its window
// manager keeps the EWMH client list), window screens run on XWayland and are placed through X11 at
// XWayland's monitor rectangles; so the list is XWayland's too, whatever order the compositor gives
// its outputs. None elsewhere (and always on Windows).
std::optional<std::vector<Monitor>> _from_xwayland(const browser::LaunchContext& ctx);

inline constexpr double XWAYLAND_WAIT_SECONDS = 5.0;

// Whether window screens run on XWayland (a Wayland desktop other than Hyprland whose DISPLAY
// opens and whose window manager keeps the EWMH client list). An X display that opens without that
// window manager is waited for up to XWAYLAND_WAIT_SECONDS of the context's clock.
bool _xwayland_offered(const browser::LaunchContext& ctx);

// The monitors of the X display `display` as its RandR extension reports them (the primary first),
// with their X11 rectangles, output names and primary flag. Fails with a one-sentence error when
// the display does not open or cannot report its monitors.
std::vector<Monitor> _x11_monitors(const std::string& display);

// Whether a desktop application could open its display now: Qt's offscreen and minimal platforms
// need none; otherwise WAYLAND_DISPLAY names a compositor's socket that accepts a connection, or
// DISPLAY names an X display that really opens.
// Always true on Windows.
bool _display_usable(const Environment& env);

}  // namespace tavelo::monitors
