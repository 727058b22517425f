// Placing a browser window on its monitor outside Hyprland: on an X11 display through EWMH, and on
// Windows through the window manager's own calls. A browser that already runs on the shared profile
// opens a new window wherever it likes, whatever the new command line asks for, so the window is
// found after it appears and then moved, sized and given its window mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/clock.hpp"
#include "core/platform/platform.hpp"
#include "core/vocabulary/screens.hpp"

namespace tavelo::window_placement {

using WindowId = std::uint64_t;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// One top-level client window.
struct WindowInfo {
  WindowId id = 0;
  std::string instance;    // X11: the WM_CLASS instance; Windows: the window class
  std::string class_name;  // X11: the WM_CLASS class; Windows: empty
  long pid = 0;
  bool operator==(const WindowInfo&) const = default;
};

// Where a window goes before it is given its state: centred in the monitor at half its size, so that no
// window manager takes it for a full-screen window by its size alone.
Rect inside_of(const Rect& monitor);

// Whether the window belongs to the browser profile folder: Chromium-family browsers on X11 name
// the profile in the WM_CLASS instance, "{program} ({profile folder})".
bool belongs_to_profile(const WindowInfo& window, const std::filesystem::path& profile);

// The first window not in `before` whose process (X11's _NET_WM_PID, the process of a Windows
// window) is one of `ours`, the started browser's processes and those of the profile's browser: one
// that belongs to the profile before any other; none when no such window is new. A window of
// another program is never the screen's, however new it is.
std::optional<WindowInfo> pick_new_window(const std::set<WindowId>& before, const std::vector<WindowInfo>& now,
                                          const std::filesystem::path& profile, const std::set<long>& ours);

std::set<WindowId> ids_of(const std::vector<WindowInfo>& windows);

// A desktop whose windows can be listed and placed.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // The top-level client windows, in the window manager's list order.
  virtual std::vector<WindowInfo> client_windows() = 0;
  // Moves and sizes the window to the rectangle and gives it the window mode's state (the other
  // state removed).
  virtual void place(WindowId window, const Rect& monitor, WindowMode mode) = 0;
  // Makes the window the active one, so that a tab handed to the browser opens in it.
  virtual void activate(WindowId window) = 0;
  // The active window, none when no window is active or the desktop does not tell.
  virtual std::optional<WindowId> active_window() { return std::nullopt; }
  // The desktop's monitors with the rectangles that place() takes (an X display's RandR monitors),
  // none when the desktop does not list them itself. Fails with a one-sentence error when it
  // cannot list them.
  virtual std::optional<std::vector<monitors::Monitor>> monitors() { return std::nullopt; }
};

// The desktop of the session of `env` when its windows can be placed: an X11 display (DISPLAY set
// and the display opens) on Linux, the desktop on Windows; none otherwise.
std::unique_ptr<Desktop> open_desktop(const Environment& env);

// Opens the desktop on which windows are placed, or gives none.
using DesktopOpener = std::function<std::unique_ptr<Desktop>()>;

inline constexpr double WAIT_SECONDS = 12.0;
inline constexpr double POLL_SECONDS = 0.15;

// The processes whose windows count as the screen's, asked afresh at every poll: a browser child
// that one look at the processes has not seen yet is found at the next.
using ProcessSet = std::function<std::set<long>()>;

// Polls the desktop every 0.15 s of the clock until a new window of `ours` appears (see
// pick_new_window) or `timeout` seconds have passed.
std::optional<WindowInfo> wait_for_new_window(Desktop& desktop, const std::set<WindowId>& before,
                                              const std::filesystem::path& profile, const ProcessSet& ours,
                                              const Clock& clock, double timeout = WAIT_SECONDS);

}  // namespace tavelo::window_placement
