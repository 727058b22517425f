// Which desktop this is, decided once: Hyprland, a Wayland desktop with XWayland, a Wayland desktop
// without it, X11 (or no display at all), or Windows. The decision gives both the numbered monitor
// list and the desktop that places window screens, so the launcher, the config window and the
// launch's log line all go by the same answer.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "core/placement/monitors.hpp"
#include "core/placement/window_placement.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/platform.hpp"
#include "core/vocabulary/screens.hpp"

namespace tavelo::session {

// Everything the launch reads from the outside world, handed in as one value: the running program
// gets its own (browser::process_launch_context), a test a throw-away home, PATH, desktop and clock.
struct Context {
  Platform platform = Platform::other;
  // PATH (the browser search), HOME and XDG_DATA_HOME (the shared profile), the session
  // (XDG_SESSION_TYPE, WAYLAND_DISPLAY) and DISPLAY (the desktop that places windows).
  Environment env{};
  // The desktop's own monitor list, used outside Hyprland and XWayland; empty when there is none
  // (the list then fails with monitors::NO_DISPLAY_MESSAGE). The desktop layer installs Qt's.
  monitors::DesktopSource desktop_monitors{};
  // The one way to the desktop that places window screens outside Hyprland (an X11 display,
  // XWayland on a Wayland desktop, or Windows): it opens it, or gives none when windows cannot be
  // placed there (yet).
  window_placement::DesktopOpener open_desktop = [] { return nullptr; };
  // Every pause of a launch, the wait for XWayland and the wait for a new window on the desktop.
  Clock clock = system_clock();
  // How Hyprland is reached.
  hyprland::Hyprctl hyprctl{};
};

enum class DesktopKind {
  hyprland,  // Hyprland's control is available: it lists the monitors and places the windows
  xwayland,  // a Wayland desktop that offers XWayland: window screens are placed through X11
  wayland,   // a Wayland desktop without XWayland: the compositor places the windows
  x11,       // an X11 desktop, or no display at all
  windows,
};

inline constexpr double XWAYLAND_WAIT_SECONDS = 5.0;

// One decision. It refers to the context it was made from, which must outlive it.
class DesktopSession {
 public:
  // `xwayland` is the desktop that the decision found XWayland's window manager through.
  DesktopSession(const Context& ctx, DesktopKind kind, std::unique_ptr<window_placement::Desktop> xwayland = nullptr);

  DesktopKind kind() const { return kind_; }

  // The monitors, numbered from 0 and asked afresh of the decided source at each call: Hyprland's
  // list unchanged (its errors propagate; an empty one leads to the desktop's own list); on a Wayland
  // desktop with XWayland the list of the desktop that places the windows (XWayland's rectangles,
  // whatever order the compositor gives its outputs) where it has one; otherwise the context's
  // desktop monitor list (none there: monitors::NO_DISPLAY_MESSAGE).
  std::vector<monitors::Monitor> monitors() const;

  // Opens (through the context's seam, afresh for each screen) the desktop that places window
  // screens: X11, XWayland or Windows; none under Hyprland, on a Wayland desktop without XWayland,
  // and where the seam opens none.
  std::unique_ptr<window_placement::Desktop> open_placer() const;

 private:
  const Context* ctx_;
  DesktopKind kind_;
  std::unique_ptr<window_placement::Desktop> xwayland_;
};

// Decides which desktop the context's session is. On a Wayland desktop other than Hyprland whose X
// display opens (which starts an XWayland that runs on demand) but whose window manager is not
// ready yet, the desktop is asked again every window_placement::POLL_SECONDS for up to
// XWAYLAND_WAIT_SECONDS of the context's clock before the session counts as one without XWayland.
DesktopSession decide(const Context& ctx);

}  // namespace tavelo::session

namespace tavelo::monitors {

// The monitors of the desktop decided afresh: session::decide(ctx).monitors().
std::vector<Monitor> list_monitors(const session::Context& ctx);

}  // namespace tavelo::monitors
