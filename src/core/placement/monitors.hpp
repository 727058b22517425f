// The sources of the desktop's monitor list (which one counts is decided in session.hpp), and the
// lookup of a screen's monitor in it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/vocabulary/screens.hpp"

namespace tavelo::monitors {

inline constexpr std::string_view NO_DISPLAY_MESSAGE = "No display available to list monitors.";

// The desktop's monitors in the order it reports them (the index is set by the session's list). Fails
// with a one-sentence error when it cannot ask the desktop.
using DesktopSource = std::function<std::vector<Monitor>()>;

// The entry at `index`, or a runtime error: "No monitors detected." or
// "{Role} monitor {index} is not available ({count} monitor(s) detected)."
Monitor require_monitor(const std::vector<Monitor>& monitors, int index, std::string_view role);

// How long a display may take to answer the checks below before it counts as none: a socket that
// accepts and never answers would otherwise hold the program (and the launch lock) for ever.
inline constexpr double DISPLAY_CHECK_SECONDS = 4.0;

// Whether the X display `display` opens within DISPLAY_CHECK_SECONDS (connecting to it starts an
// XWayland that runs on demand). Always false on Windows.
bool x11_display_opens(const std::string& display);

// The monitors of the X display `display` as its RandR extension reports them (the primary first),
// with their X11 rectangles, output names and primary flag. Fails with a one-sentence error when
// the display does not open or cannot report its monitors. Not on Windows.
std::vector<Monitor> x11_monitors(const std::string& display);

// What a desktop application would get from Qt now: a display to show windows on, a platform
// without one (offscreen, minimal: a window there is seen by nobody), or none at all.
enum class Display { none, usable, headless };

// Qt tries the platforms of QT_QPA_PLATFORM (a ';'-separated list; Wayland, then X11, when it is not
// set) in order: the first that works decides. Wayland works when WAYLAND_DISPLAY names a
// compositor's socket that answers a round trip, X11 when DISPLAY names an X display that really
// opens. A display that has not answered within `seconds` counts as none. Always usable on Windows.
Display check_display(const Environment& env, double seconds = DISPLAY_CHECK_SECONDS);

// Whether a desktop application could open its display now: check_display gives usable or headless.
bool display_usable(const Environment& env);

}  // namespace tavelo::monitors
