// Opening one screen on the launch's desktop: one opener per desktop kind (Hyprland; a desktop that
// places windows: X11, XWayland, Windows; a desktop where nothing places them), made once per
// launch with the browser, the shared profile and the placer. Each one starts the screen's browser
// through a BrowserProcess, applies its quit rule on every path, finds and places the window, and
// opens tabs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/launch/browser.hpp"
#include "core/launch/launch_context.hpp"
#include "core/placement/monitors.hpp"
#include "core/placement/session.hpp"
#include "core/vocabulary/screens.hpp"

namespace tavelo::browser {

class ScreenOpener {
 public:
  virtual ~ScreenOpener() = default;
  // Opens the screen `role` as a window of its own on `monitor`.
  virtual LaunchResult open_window(const std::string& role, const std::string& url, const monitors::Monitor& monitor,
                                   WindowMode window_mode, FullScreenAs fullscreen_as) = 0;
  // Opens the screen `role` as a tab in the window `parent_address` (as an earlier open_window gave
  // it), or where the browser likes when there is none.
  virtual LaunchResult open_tab(const std::string& role, const std::string& url,
                                const std::optional<std::string>& parent_address) = 0;
};

// The opener of the decided desktop, for the browser of `cfg` (BrowserNotFoundError when it is
// missing) on the shared profile, which it creates when there is none yet. `ctx` and `desktop` must
// outlive it.
std::unique_ptr<ScreenOpener> make_opener(const LaunchContext& ctx, const session::DesktopSession& desktop,
                                          const AppConfig& cfg);

// How long a browser started for a window that nothing waits for (nothing places it) is watched, so
// that one that quits at once fails its screen.
inline constexpr double START_WATCH_SECONDS = 3.0;

// The longest that opening one screen waits, on whichever opener: its window waits, the watches of
// its browser and the hand-over of a tab, with the pauses between them. The launch lock's bound is
// made of it.
double longest_screen_seconds();

}  // namespace tavelo::browser
