// The launch half of the browser module: one screen, and the whole launch.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser.hpp"
#include "core/launch/command_lines.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/launch/screen_opener.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/process.hpp"
#include "core/platform/text.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

namespace {

// "{base}", else "{base}-2", "{base}-3", ... whichever is not used yet; the result is then used.
std::string unique_role(const std::string& base, std::set<std::string>& used) {
  // Three screens with the base "till" get till, till-2 and till-3. A later screen whose own base
  // is "till-2" finds it taken and becomes till-2-2.
  std::string role = base;
  for (int n = 2; used.count(role); ++n) role = fmt::format("{}-{}", base, n);
  used.insert(role);
  return role;
}

// A tab uses only `parent_address`: the monitor, window mode and full-screen choice are dropped. A
// window uses those three and drops the parent, so callers may pass everything in both cases.
LaunchResult open_screen(ScreenOpener& opener, const std::string& role, const std::string& url,
                         const monitors::Monitor& monitor, WindowMode window_mode, OpenAs open_as,
                         const std::optional<std::string>& parent_address, FullScreenAs fullscreen_as) {
  if (open_as == OpenAs::tab) return opener.open_tab(role, url, parent_address);
  return opener.open_window(role, url, monitor, window_mode, fullscreen_as);
}

}  // namespace

// Decides the desktop anew on every call; launch_screens decides once and shares the result
// between its screens.
LaunchResult launch_role(const LaunchContext& ctx, const AppConfig& cfg, const std::string& role,
                         const std::string& url, int monitor_index, WindowMode window_mode, OpenAs open_as,
                         const std::optional<std::string>& parent_address, FullScreenAs fullscreen_as) {
  return launch_role(ctx, session::decide(ctx), cfg, role, url, monitor_index, window_mode, open_as, parent_address,
                     fullscreen_as);
}

// Takes `role` and `url` as they come: trimming, sanitizing and making roles unique happen in
// launch_screens.
LaunchResult launch_role(const LaunchContext& ctx, const session::DesktopSession& desktop, const AppConfig& cfg,
                         const std::string& role, const std::string& url, int monitor_index, WindowMode window_mode,
                         OpenAs open_as, const std::optional<std::string>& parent_address, FullScreenAs fullscreen_as) {
  const monitors::Monitor monitor = monitors::require_monitor(desktop.monitors(), monitor_index, role);
  // The opener is a temporary that lives until open_screen has returned, so each call builds its
  // own.
  return open_screen(*make_opener(ctx, desktop, cfg), role, url, monitor, window_mode, open_as, parent_address,
                     fullscreen_as);
}

void launch_screens(const LaunchContext& ctx, const AppConfig& cfg) {
  // Every configuration error goes into one message, one per line, before anything is started.
  if (const std::vector<std::string> errors = cfg.validate(); !errors.empty())
    throw std::runtime_error(fmt::format("{}", fmt::join(errors, "\n")));
  // Searched before the first screen so that a missing browser ends the launch with nothing
  // opened. The path itself only goes to the log line.
  const fs::path executable = find_browser(ctx, cfg.browser);

  // `screens` and `names` share their index, and the pointers refer into `cfg`, which must stay
  // unchanged during the launch.
  std::vector<const ScreenConfig*> screens;
  std::vector<std::string> names;
  for (const ScreenConfig& screen : cfg.screens) {
    if (!screen.enabled) continue;
    screens.push_back(&screen);
    names.push_back(text::trim(screen.name));
  }
  // A negative or NaN delay becomes 0, and the loop then skips the sleep.
  const double pause = std::isnan(cfg.open_delay_seconds) ? 0.0 : std::max(0.0, cfg.open_delay_seconds);
  app_log::get_logger()->info("Launching {} screen(s) ({}) with {} ({}); delay between screens={:.2f}s", screens.size(),
                              fmt::join(names, ", "), cfg.browser, utf8(executable), pause);

  // One decision for the whole launch: the log line, every screen's monitor and its placement.
  const session::DesktopSession desktop = session::decide(ctx);
  if (desktop.kind() == session::DesktopKind::xwayland)
    app_log::get_logger()->info("Window screens run on XWayland and are placed through X11 on this Wayland desktop");
  else if (desktop.kind() == session::DesktopKind::wayland)
    app_log::get_logger()->info("Window placement is left to the compositor on this Wayland desktop");

  // Asked before the first screen opens: later, the browser this launch started could itself count
  // as running and change the choice between screens.
  const FullScreenAs fullscreen_as = fullscreen_as_for(cfg, running_browser(ctx).has_value());
  // One opener for the whole launch: the browser, the profile and the desktop that places the windows.
  const std::unique_ptr<ScreenOpener> opener = make_opener(ctx, desktop, cfg);
  std::set<std::string> used_roles;
  // monitor -> its last window: the Hyprland address, or the id of the window placed on the desktop
  std::map<int, std::optional<std::string>> parent_windows;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenConfig& screen = *screens[i];
    // The pause falls between screens only: three screens with a delay of 1.5 s wait 3 s in all.
    if (i > 0 && pause > 0) ctx.clock.sleep(pause);
    // Uniqueness is settled after sanitizing, because that is the form in which two names must not
    // collide.
    const std::string role = unique_role(sanitize_role(screen.name), used_roles);
    const OpenAs open_as = screen.effective_open_as();
    const auto parent = parent_windows.find(screen.monitor);
    // Only a missing entry is an error. An entry without an address means a window was opened here
    // but reported none, and the tab is still tried.
    if (open_as == OpenAs::tab && parent == parent_windows.end())
      throw std::runtime_error(fmt::format(
          "{}: Open as Tab needs a Window on the same monitor above it in the list (and turned on).", names[i]));
    const monitors::Monitor monitor = monitors::require_monitor(desktop.monitors(), screen.monitor, role);
    const LaunchResult result =
        open_screen(*opener, role, text::trim(screen.url), monitor, screen.effective_window_mode(), open_as,
                    parent == parent_windows.end() ? std::nullopt : parent->second, fullscreen_as);
    // Tabs leave the entry alone, so several in a row share one parent. With window A, a tab,
    // window B and another tab on monitor 1, the first tab goes to A and the second to B.
    if (open_as == OpenAs::window) parent_windows[screen.monitor] = result.address;
  }
  app_log::get_logger()->info("All screens launched");
}

}  // namespace tavelo::browser
