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
#include "core/platform/app_log.hpp"
#include "core/platform/process.hpp"
#include "core/platform/text.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

namespace {

constexpr double FOCUS_SETTLE_SECONDS = 0.15;
constexpr double BETWEEN_PLACEMENTS_SECONDS = 0.1;

// The session that the browser command lines are built for, from the context's platform and
// whether a desktop to place windows on opened.
Session session_of(const LaunchContext& ctx, const window_placement::Desktop* placer) {
  if (ctx.platform == Platform::windows || !wayland_session(ctx.env)) return Session::other;
  return placer ? Session::xwayland : Session::wayland;
}

PlaceWithHyprland hyprland_of(const session::DesktopSession& desktop) {
  return desktop.kind() == session::DesktopKind::hyprland ? PlaceWithHyprland::yes : PlaceWithHyprland::no;
}

// The browser process that runs on the profile, as its "SingletonLock" names it; none without one.
std::optional<long> owner_of(const fs::path& profile) {
  const std::optional<SingletonLock> lock = read_singleton_lock(profile);
  return lock ? std::optional<long>(lock->pid) : std::nullopt;
}

std::string window_id_text(window_placement::WindowId id) { return fmt::format("0x{:x}", id); }

std::optional<window_placement::WindowId> window_id_of(const std::string& text) {
  try {
    std::size_t used = 0;
    const auto id = std::stoull(text, &used, 16);
    if (used == text.size()) return id;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void throw_if_quit(detail::BrowserProcess& browser, const std::string& role) {
  const std::optional<int> status = browser.exit_status();
  if (!status || *status == 0) return;
  const std::string said = browser.error_tail();
  auto logger = app_log::get_logger();
  if (said.empty())
    logger->error("The browser of {} (pid={}) wrote nothing to standard error", role, browser.pid());
  else
    logger->error("The browser of {} (pid={}) wrote to standard error: {}", role, browser.pid(), said);
  throw std::runtime_error(detail::quit_message(role, *status));
}

// The pauses and polls of a wait for the window of `browser`: before each one, a browser that has
// ended with a non-zero status ends the screen with its sentence, and the end of what it wrote to
// standard error goes to the log. A browser that ends with 0 has handed its command line to the one
// that already runs on the profile, which opens the window: the wait goes on.
Clock watching(const Clock& clock, detail::BrowserProcess& browser, const std::string& role) {
  return {.now = clock.now, .sleep = [sleep = clock.sleep, &browser, role](double seconds) {
            throw_if_quit(browser, role);
            sleep(seconds);
          }};
}

// What one screen's start works with: the context, the browser, the profile, whether Hyprland
// places the windows, and otherwise the desktop that does (none where neither does).
struct Start {
  const LaunchContext& ctx;
  fs::path executable;
  fs::path profile;
  PlaceWithHyprland hyprland = PlaceWithHyprland::no;
  std::unique_ptr<window_placement::Desktop> desktop;
  Session session = Session::other;
};

// How long a tab's browser process may take to hand its URL over, and the moment after it in which
// the browser shows the tab and activates its window.
constexpr double TAB_HANDOVER_SECONDS = 10.0;
constexpr double TAB_SETTLE_SECONDS = 0.5;

// Starts the tab's browser process and waits until it has handed the URL over and ended (a browser
// that ends with a non-zero status ends the screen), or until it runs on as the browser itself.
void open_tab_once(const Start& start, const std::string& role, const std::string& url, long& pid) {
  detail::BrowserProcess browser(
      tab_launch_args(start.executable, url, start.profile, start.ctx.platform, start.session));
  pid = browser.pid();
  const Clock clock = watching(start.ctx.clock, browser, role);
  const Clock::TimePoint deadline = clock.deadline_after(TAB_HANDOVER_SECONDS);
  while (!browser.exit_status() && clock.now() < deadline) clock.sleep(window_placement::POLL_SECONDS);
  throw_if_quit(browser, role);
}

LaunchResult launch_tab(const Start& start, const std::string& role, const std::string& url,
                        const std::optional<std::string>& parent_address) {
  auto logger = app_log::get_logger();
  logger->info("Launching screen {} as tab (shared profile)", role);
  window_placement::Desktop* desktop = start.desktop.get();
  // Outside Hyprland the parent is the window placed on the desktop: it is made the active one, so
  // that the browser opens the tab in it.
  const std::optional<window_placement::WindowId> parent =
      desktop && parent_address ? window_id_of(*parent_address) : std::nullopt;
  long pid = 0;
  if (start.hyprland == PlaceWithHyprland::yes && parent_address) {
    hyprland::focus_window(start.ctx.hyprctl, *parent_address);
    start.ctx.clock.sleep(FOCUS_SETTLE_SECONDS);
    detail::BrowserProcess browser(
        tab_launch_args(start.executable, url, start.profile, start.ctx.platform, start.session));
    pid = browser.pid();
  } else if (!parent) {
    detail::BrowserProcess browser(
        tab_launch_args(start.executable, url, start.profile, start.ctx.platform, start.session));
    pid = browser.pid();
  } else {
    // The browser opens the tab in its own active window, which is not always the one just
    // activated (it may activate another one of its windows at that moment): afterwards the parent
    // must be the active window. If another one is, the tab is opened once more.
    std::optional<window_placement::WindowId> active;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0)
        logger->info("Tab {} went to window {}, not to {}; opening it there again", role, window_id_text(*active),
                     *parent_address);
      desktop->activate(*parent);
      start.ctx.clock.sleep(FOCUS_SETTLE_SECONDS);
      open_tab_once(start, role, url, pid);
      start.ctx.clock.sleep(TAB_SETTLE_SECONDS);
      active = desktop->active_window();
      if (!active || *active == *parent) break;
    }
    if (active && *active != *parent)
      logger->warn("Warning: tab {} went to window {}, not to {}", role, window_id_text(*active), *parent_address);
  }
  logger->info("Opened tab {} (pid={} parent={})", role, pid, parent_address.value_or("?"));
  return {pid, parent_address};
}

// A browser that already runs on the shared profile opens the new window where it likes, whatever the
// command line asks for: find the window once it shows and place it on its monitor. A window that
// does not show is left where the browser puts it.
LaunchResult place_on_desktop(const Start& start, const std::set<window_placement::WindowId>& before,
                              detail::BrowserProcess& browser, const std::string& role,
                              const monitors::Monitor& monitor, WindowMode window_mode) {
  auto logger = app_log::get_logger();
  const long pid = browser.pid();
  window_placement::Desktop& desktop = *start.desktop;
  const auto window =
      window_placement::wait_for_new_window(desktop, before, start.profile, watching(start.ctx.clock, browser, role));
  if (!window) {
    throw_if_quit(browser, role);
    logger->info("Window of {} did not appear; left where the browser put it", role);
    logger->info("Started {} (pid={})", role, pid);
    return {pid, std::nullopt};
  }
  const window_placement::Rect rect{monitor.x, monitor.y, monitor.width, monitor.height};
  desktop.place(window->id, rect, window_mode);
  const std::string id = window_id_text(window->id);
  logger->info("Placed {} (pid={} window={})", role, window->pid != 0 ? window->pid : pid, id);
  return {pid, id};
}

// The window that the browser started for `role` shows under Hyprland: the first new window; else
// a window of the started process, a new window of the browser that runs on the profile, or one of
// the screen's class; and while the started browser is still starting on the profile (it runs and
// owns the profile), the same up to STARTING_BROWSER_WAIT_SECONDS from its start, since its first
// window can take longer at login or on a busy station. Nothing when no window shows.
std::optional<hyprland::Client> wait_for_screen_window(const Start& start, detail::BrowserProcess& browser,
                                                       const std::string& role, const std::set<std::string>& before) {
  const hyprland::Hyprctl& hyprctl = start.ctx.hyprctl;
  const long pid = browser.pid();
  const std::string window_class = "pos-" + role;
  const Clock::TimePoint started = hyprctl.clock.now();
  // The waits poll through a copy of the client whose pauses watch the browser.
  hyprland::Hyprctl waiting = hyprctl;
  waiting.clock = watching(hyprctl.clock, browser, role);
  std::optional<hyprland::Client> window = hyprland::wait_for_new_window(waiting, before, pid);
  // A browser that already ran on the profile shows the window as its own, with its own class.
  if (!window)
    window = hyprland::wait_for_window(waiting, pid, window_class, hyprland::DEFAULT_WAIT_SECONDS, before,
                                       owner_of(start.profile));
  if (window || browser.exit_status()) return window;
  const std::optional<long> owner = owner_of(start.profile);
  const double left =
      STARTING_BROWSER_WAIT_SECONDS - std::chrono::duration<double>(hyprctl.clock.now() - started).count();
  if (!owner || left <= 0 || !process::descendants(pid).count(*owner)) return std::nullopt;
  app_log::get_logger()->info(
      "The browser of {} (pid={}) is still starting; waiting up to {:.0f} s more for its window", role, pid,
      std::ceil(left));
  return hyprland::wait_for_window(waiting, pid, window_class, left, before, owner);
}

LaunchResult launch_window(const Start& start, const std::string& role, const std::string& url,
                           const monitors::Monitor& monitor, WindowMode window_mode, FullScreenAs fullscreen_as) {
  auto logger = app_log::get_logger();
  logger->info("Launching screen {} as window (shared profile)", role);
  const bool place = start.hyprland == PlaceWithHyprland::yes && !monitor.name.empty();
  const hyprland::Hyprctl& hyprctl = start.ctx.hyprctl;
  std::set<std::string> before;
  if (place) {
    before = hyprland::client_addresses(hyprctl);
    hyprland::focus_monitor(hyprctl, monitor.name);
    start.ctx.clock.sleep(FOCUS_SETTLE_SECONDS);
  }
  std::set<window_placement::WindowId> before_windows;
  if (start.desktop) before_windows = window_placement::ids_of(start.desktop->client_windows());
  detail::BrowserProcess browser(window_launch_args(start.executable, url, start.profile, role, monitor, window_mode,
                                                    start.hyprland, start.ctx.platform, start.session, fullscreen_as));
  const long pid = browser.pid();
  if (start.desktop) return place_on_desktop(start, before_windows, browser, role, monitor, window_mode);
  if (!place) {
    logger->info("Started {} (pid={})", role, pid);
    return {pid, std::nullopt};
  }

  const std::optional<hyprland::Client> window = wait_for_screen_window(start, browser, role, before);
  if (!window) {
    throw_if_quit(browser, role);
    throw std::runtime_error(
        fmt::format("Opened {} in the browser, but Hyprland never showed the window. Check that "
                    "Chromium is allowed to run on Wayland.",
                    role));
  }
  hyprland::place_window(hyprctl, *window, monitor.name, window_mode);
  start.ctx.clock.sleep(BETWEEN_PLACEMENTS_SECONDS);
  hyprland::place_window(hyprctl, *window, monitor.name, window_mode);

  const long window_pid = hyprland::client_pid(*window) != 0 ? hyprland::client_pid(*window) : pid;
  std::optional<std::string> address;
  if (!window->address.empty()) address = window->address;
  logger->info("Placed {} (pid={} address={})", role, window_pid, address.value_or("?"));
  return {pid, address};
}

// "{base}", else "{base}-2", "{base}-3", ... whichever is not used yet; the result is then used.
std::string unique_role(const std::string& base, std::set<std::string>& used) {
  std::string role = base;
  for (int n = 2; used.count(role); ++n) role = fmt::format("{}-{}", base, n);
  used.insert(role);
  return role;
}

}  // namespace

LaunchResult launch_role(const LaunchContext& ctx, const AppConfig& cfg, const std::string& role,
                         const std::string& url, int monitor_index, WindowMode window_mode, OpenAs open_as,
                         const std::optional<std::string>& parent_address, FullScreenAs fullscreen_as) {
  return launch_role(ctx, session::decide(ctx), cfg, role, url, monitor_index, window_mode, open_as, parent_address,
                     fullscreen_as);
}

LaunchResult launch_role(const LaunchContext& ctx, const session::DesktopSession& desktop, const AppConfig& cfg,
                         const std::string& role, const std::string& url, int monitor_index, WindowMode window_mode,
                         OpenAs open_as, const std::optional<std::string>& parent_address, FullScreenAs fullscreen_as) {
  const monitors::Monitor monitor = monitors::require_monitor(desktop.monitors(), monitor_index, role);
  Start start{.ctx = ctx,
              .executable = find_browser(ctx, cfg.browser),
              .profile = ensure_shared_profile(profiles_dir(ctx)),
              .hyprland = hyprland_of(desktop),
              .desktop = desktop.open_placer()};
  // The desktop that places the windows also tells which display the browser takes.
  start.session = session_of(ctx, start.desktop.get());
  if (open_as == OpenAs::tab) return launch_tab(start, role, url, parent_address);
  return launch_window(start, role, url, monitor, window_mode, fullscreen_as);
}

std::string detail::quit_message(std::string_view role, int exit_status) {
  return fmt::format("{}: the browser quit at once (exit status {}).", role, exit_status);
}

void launch_screens(const LaunchContext& ctx, const AppConfig& cfg) {
  if (const std::vector<std::string> errors = cfg.validate(); !errors.empty())
    throw std::runtime_error(fmt::format("{}", fmt::join(errors, "\n")));
  const fs::path executable = find_browser(ctx, cfg.browser);

  std::vector<const ScreenConfig*> screens;
  std::vector<std::string> names;
  for (const ScreenConfig& screen : cfg.screens) {
    if (!screen.enabled) continue;
    screens.push_back(&screen);
    names.push_back(text::trim(screen.name));
  }
  const double pause = std::isnan(cfg.open_delay_seconds) ? 0.0 : std::max(0.0, cfg.open_delay_seconds);
  app_log::get_logger()->info("Launching {} screen(s) ({}) with {} ({}); delay between screens={:.2f}s", screens.size(),
                              fmt::join(names, ", "), cfg.browser, utf8(executable), pause);

  // One decision for the whole launch: the log line, every screen's monitor and its placement.
  const session::DesktopSession desktop = session::decide(ctx);
  if (desktop.kind() == session::DesktopKind::xwayland)
    app_log::get_logger()->info("Window screens run on XWayland and are placed through X11 on this Wayland desktop");
  else if (desktop.kind() == session::DesktopKind::wayland)
    app_log::get_logger()->info("Window placement is left to the compositor on this Wayland desktop");

  const FullScreenAs fullscreen_as = fullscreen_as_for(cfg, running_browser(ctx).has_value());
  std::set<std::string> used_roles;
  // monitor -> its last window: the Hyprland address, or the id of the window placed on the desktop
  std::map<int, std::optional<std::string>> parent_windows;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenConfig& screen = *screens[i];
    if (i > 0 && pause > 0) ctx.clock.sleep(pause);
    const std::string role = unique_role(sanitize_role(screen.name), used_roles);
    const OpenAs open_as = screen.effective_open_as();
    const auto parent = parent_windows.find(screen.monitor);
    if (open_as == OpenAs::tab && parent == parent_windows.end())
      throw std::runtime_error(fmt::format(
          "{}: Open as Tab needs a Window on the same monitor above it in the list (and turned on).", names[i]));
    const LaunchResult result =
        launch_role(ctx, desktop, cfg, role, text::trim(screen.url), screen.monitor, screen.effective_window_mode(),
                    open_as, parent == parent_windows.end() ? std::nullopt : parent->second, fullscreen_as);
    if (open_as == OpenAs::window) parent_windows[screen.monitor] = result.address;
  }
  app_log::get_logger()->info("All screens launched");
}

}  // namespace tavelo::browser
