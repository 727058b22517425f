#include "core/launch/screen_opener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser_process.hpp"
#include "core/launch/command_lines.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/placement/window_placement.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/process.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

namespace {

constexpr double FOCUS_SETTLE_SECONDS = 0.15;
constexpr double BETWEEN_PLACEMENTS_SECONDS = 0.1;
// How long a tab's browser process may take to hand its URL over, and the moment after it in which
// the browser shows the tab and activates its window.
constexpr double TAB_HANDOVER_SECONDS = 10.0;
constexpr double TAB_SETTLE_SECONDS = 0.5;
// How often a tab is opened at most on a desktop that places windows (see PlacerOpener::open_tab).
constexpr int TAB_ATTEMPTS = 2;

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

// What every opener starts its browsers with: the context, the browser, the profile and the display
// the browser takes; and the browsers this opener has started, whose processes own the windows that
// later starts hand to them.
class Browser {
 public:
  Browser(const LaunchContext& ctx, const AppConfig& cfg, Session session)
      : ctx(ctx),
        executable(find_browser(ctx, cfg.browser)),
        profile(ensure_shared_profile(profiles_dir(ctx))),
        session(session) {}

  std::vector<std::string> window_args(const std::string& role, const std::string& url,
                                       const monitors::Monitor& monitor, WindowMode window_mode,
                                       PlaceWithHyprland hyprland, FullScreenAs fullscreen_as) const {
    return window_launch_args(executable, url, profile, role, monitor, window_mode, hyprland, ctx.platform, session,
                              fullscreen_as);
  }
  std::vector<std::string> tab_args(const std::string& url) const {
    return tab_launch_args(executable, url, profile, ctx.platform, session);
  }

  // Starts a browser and remembers its process for the windows of later starts.
  std::unique_ptr<BrowserProcess> start(const std::vector<std::string>& argv) {
    auto browser = std::make_unique<BrowserProcess>(argv);
    started_.push_back(browser->pid());
    return browser;
  }

  // The processes whose windows count as those of the browser `pid` started for a screen: its own
  // process tree, that of the browser that runs on the profile, and those of the browsers started
  // before it (the first one usually is the profile's browser, which every later start hands its
  // window to).
  std::set<long> screen_processes(long pid) const {
    std::set<long> ours = process::descendants(pid);
    if (const std::optional<long> owner = owner_of(profile)) ours.merge(process::descendants(*owner));
    for (const long earlier : started_)
      if (!ours.count(earlier)) ours.merge(process::descendants(earlier));
    return ours;
  }

  // Starts a tab's browser and watches it until it has handed the URL over and ended, or for
  // TAB_HANDOVER_SECONDS while it runs on as the browser itself.
  long start_tab(const Clock& clock, const std::string& role, const std::string& url) {
    const std::unique_ptr<BrowserProcess> browser = start(tab_args(url));
    browser->watch_start(clock, role, TAB_HANDOVER_SECONDS);
    return browser->pid();
  }

  // Starts a window's browser that nothing places, watched for START_WATCH_SECONDS.
  LaunchResult start_unplaced_window(const Clock& clock, const std::string& role,
                                     const std::vector<std::string>& argv) {
    const std::unique_ptr<BrowserProcess> browser = start(argv);
    browser->watch_start(clock, role, START_WATCH_SECONDS);
    app_log::get_logger()->info("Started {} (pid={})", role, browser->pid());
    return {browser->pid(), std::nullopt};
  }

  const LaunchContext& ctx;
  const fs::path executable;
  const fs::path profile;
  const Session session;

 private:
  std::vector<long> started_;
};

void log_window_start(const std::string& role) {
  app_log::get_logger()->info("Launching screen {} as window (shared profile)", role);
}
void log_tab_start(const std::string& role) {
  app_log::get_logger()->info("Launching screen {} as tab (shared profile)", role);
}
LaunchResult log_tab_opened(const std::string& role, long pid, const std::optional<std::string>& parent_address) {
  app_log::get_logger()->info("Opened tab {} (pid={} parent={})", role, pid, parent_address.value_or("?"));
  return {pid, parent_address};
}

// Nothing places the windows (a Wayland desktop without XWayland, an X11 desktop whose window
// manager keeps no client list): the browser puts them where it likes.
class UnplacedOpener final : public ScreenOpener {
 public:
  UnplacedOpener(const LaunchContext& ctx, const AppConfig& cfg, Session session) : browser_(ctx, cfg, session) {}

  LaunchResult open_window(const std::string& role, const std::string& url, const monitors::Monitor& monitor,
                           WindowMode window_mode, FullScreenAs fullscreen_as) override {
    log_window_start(role);
    return browser_.start_unplaced_window(
        browser_.ctx.clock, role,
        browser_.window_args(role, url, monitor, window_mode, PlaceWithHyprland::no, fullscreen_as));
  }

  LaunchResult open_tab(const std::string& role, const std::string& url,
                        const std::optional<std::string>& parent_address) override {
    log_tab_start(role);
    return log_tab_opened(role, browser_.start_tab(browser_.ctx.clock, role, url), parent_address);
  }

 private:
  Browser browser_;
};

// A desktop that places windows (X11, XWayland, Windows): a browser that already runs on the shared
// profile opens the new window where it likes, whatever the command line asks for, so the window is
// found once it shows and placed on its monitor; a tab goes to the window made active before it.
class PlacerOpener final : public ScreenOpener {
 public:
  PlacerOpener(const LaunchContext& ctx, const AppConfig& cfg, Session session,
               std::unique_ptr<window_placement::Desktop> desktop)
      : browser_(ctx, cfg, session), desktop_(std::move(desktop)) {}

  // A window that does not show is left where the browser puts it.
  LaunchResult open_window(const std::string& role, const std::string& url, const monitors::Monitor& monitor,
                           WindowMode window_mode, FullScreenAs fullscreen_as) override {
    log_window_start(role);
    auto logger = app_log::get_logger();
    const std::set<window_placement::WindowId> before = window_placement::ids_of(desktop_->client_windows());
    const std::unique_ptr<BrowserProcess> browser =
        browser_.start(browser_.window_args(role, url, monitor, window_mode, PlaceWithHyprland::no, fullscreen_as));
    const long pid = browser->pid();
    const auto window = window_placement::wait_for_new_window(
        *desktop_, before, browser_.profile, [&] { return browser_.screen_processes(pid); },
        browser->watching(browser_.ctx.clock, role));
    browser->fail_if_quit(role);
    if (!window) {
      logger->info("Window of {} did not appear; left where the browser put it", role);
      logger->info("Started {} (pid={})", role, pid);
      return {pid, std::nullopt};
    }
    const window_placement::Rect rect{monitor.x, monitor.y, monitor.width, monitor.height};
    desktop_->place(window->id, rect, window_mode);
    const std::string id = window_id_text(window->id);
    logger->info("Placed {} (pid={} window={})", role, window->pid != 0 ? window->pid : pid, id);
    return {pid, id};
  }

  // The parent is made the active window, so that the browser opens the tab in it. The browser opens
  // the tab in its own active window, which is not always the one just activated (it may activate
  // another one of its windows at that moment): afterwards the parent must be the active window. If
  // another one is, the tab is opened once more.
  LaunchResult open_tab(const std::string& role, const std::string& url,
                        const std::optional<std::string>& parent_address) override {
    log_tab_start(role);
    auto logger = app_log::get_logger();
    const Clock& clock = browser_.ctx.clock;
    const std::optional<window_placement::WindowId> parent =
        parent_address ? window_id_of(*parent_address) : std::nullopt;
    if (!parent) return log_tab_opened(role, browser_.start_tab(clock, role, url), parent_address);
    long pid = 0;
    std::optional<window_placement::WindowId> active;
    for (int attempt = 0; attempt < TAB_ATTEMPTS; ++attempt) {
      if (attempt > 0)
        logger->info("Tab {} went to window {}, not to {}; opening it there again", role, window_id_text(*active),
                     *parent_address);
      desktop_->activate(*parent);
      clock.sleep(FOCUS_SETTLE_SECONDS);
      pid = browser_.start_tab(clock, role, url);
      clock.sleep(TAB_SETTLE_SECONDS);
      active = desktop_->active_window();
      if (!active || *active == *parent) break;
    }
    if (active && *active != *parent)
      logger->warn("Warning: tab {} went to window {}, not to {}", role, window_id_text(*active), *parent_address);
    return log_tab_opened(role, pid, parent_address);
  }

 private:
  Browser browser_;
  std::unique_ptr<window_placement::Desktop> desktop_;
};

// Hyprland moves every window that it can name a monitor for to its monitor; its waits and watches
// run on Hyprland's clock.
class HyprlandOpener final : public ScreenOpener {
 public:
  HyprlandOpener(const LaunchContext& ctx, const AppConfig& cfg, Session session) : browser_(ctx, cfg, session) {}

  LaunchResult open_window(const std::string& role, const std::string& url, const monitors::Monitor& monitor,
                           WindowMode window_mode, FullScreenAs fullscreen_as) override {
    log_window_start(role);
    const std::vector<std::string> argv =
        browser_.window_args(role, url, monitor, window_mode, PlaceWithHyprland::yes, fullscreen_as);
    if (monitor.name.empty()) return browser_.start_unplaced_window(hyprctl().clock, role, argv);
    const std::set<std::string> before = hyprland::client_addresses(hyprctl());
    hyprland::focus_monitor(hyprctl(), monitor.name);
    browser_.ctx.clock.sleep(FOCUS_SETTLE_SECONDS);
    const std::unique_ptr<BrowserProcess> browser = browser_.start(argv);
    const long pid = browser->pid();
    const std::optional<hyprland::Client> window = wait_for_screen_window(*browser, role, before);
    browser->fail_if_quit(role);
    if (!window)
      throw std::runtime_error(
          fmt::format("Opened {} in the browser, but Hyprland never showed the window. Check that "
                      "Chromium is allowed to run on Wayland.",
                      role));
    hyprland::place_window(hyprctl(), *window, monitor.name, window_mode);
    browser_.ctx.clock.sleep(BETWEEN_PLACEMENTS_SECONDS);
    hyprland::place_window(hyprctl(), *window, monitor.name, window_mode);

    const long window_pid = hyprland::client_pid(*window) != 0 ? hyprland::client_pid(*window) : pid;
    std::optional<std::string> address;
    if (!window->address.empty()) address = window->address;
    app_log::get_logger()->info("Placed {} (pid={} address={})", role, window_pid, address.value_or("?"));
    return {pid, address};
  }

  // The parent is focused first, so that the browser opens the tab in it.
  LaunchResult open_tab(const std::string& role, const std::string& url,
                        const std::optional<std::string>& parent_address) override {
    log_tab_start(role);
    if (parent_address) {
      hyprland::focus_window(hyprctl(), *parent_address);
      browser_.ctx.clock.sleep(FOCUS_SETTLE_SECONDS);
    }
    return log_tab_opened(role, browser_.start_tab(hyprctl().clock, role, url), parent_address);
  }

 private:
  const hyprland::Hyprctl& hyprctl() const { return browser_.ctx.hyprctl; }

  // The window that the browser started for `role` shows: the first new window of its processes or
  // of the profile's browser; else a window of the started process, a new window of the browser that
  // runs on the profile, or one of the screen's class; and while the started browser is still
  // starting on the profile (it runs and owns the profile), the same up to
  // STARTING_BROWSER_WAIT_SECONDS from its start, since its first window can take longer at login or
  // on a busy station. Nothing when no window shows.
  std::optional<hyprland::Client> wait_for_screen_window(BrowserProcess& browser, const std::string& role,
                                                         const std::set<std::string>& before) {
    const long pid = browser.pid();
    const std::string window_class = "pos-" + role;
    const Clock::TimePoint started = hyprctl().clock.now();
    // The waits poll through a copy of the client whose pauses watch the browser.
    hyprland::Hyprctl waiting = hyprctl();
    waiting.clock = browser.watching(hyprctl().clock, role);
    std::optional<hyprland::Client> window =
        hyprland::wait_for_new_window(waiting, before, pid, hyprland::DEFAULT_WAIT_SECONDS, owner_of(browser_.profile));
    // A browser that already ran on the profile shows the window as its own, with its own class.
    if (!window)
      window = hyprland::wait_for_window(waiting, pid, window_class, hyprland::DEFAULT_WAIT_SECONDS, before,
                                         owner_of(browser_.profile));
    if (window || browser.exit_status()) return window;
    const std::optional<long> owner = owner_of(browser_.profile);
    const double left =
        STARTING_BROWSER_WAIT_SECONDS - std::chrono::duration<double>(hyprctl().clock.now() - started).count();
    if (!owner || left <= 0 || !process::descendants(pid).count(*owner)) return std::nullopt;
    app_log::get_logger()->info(
        "The browser of {} (pid={}) is still starting; waiting up to {:.0f} s more for its window", role, pid,
        std::ceil(left));
    return hyprland::wait_for_window(waiting, pid, window_class, left, before, owner);
  }

  Browser browser_;
};

}  // namespace

std::unique_ptr<ScreenOpener> make_opener(const LaunchContext& ctx, const session::DesktopSession& desktop,
                                          const AppConfig& cfg) {
  // Only outside Hyprland does a desktop place the windows; it also tells which display the browser
  // takes on a Wayland desktop.
  std::unique_ptr<window_placement::Desktop> placer =
      desktop.kind() == session::DesktopKind::hyprland ? nullptr : desktop.open_placer();
  Session session = Session::other;
  if (ctx.platform != Platform::windows && wayland_session(ctx.env))
    session = placer ? Session::xwayland : Session::wayland;
  if (desktop.kind() == session::DesktopKind::hyprland) return std::make_unique<HyprlandOpener>(ctx, cfg, session);
  if (placer) return std::make_unique<PlacerOpener>(ctx, cfg, session, std::move(placer));
  return std::make_unique<UnplacedOpener>(ctx, cfg, session);
}

double longest_screen_seconds() {
  const double hyprland_window = FOCUS_SETTLE_SECONDS +
                                 std::max(2 * hyprland::DEFAULT_WAIT_SECONDS, STARTING_BROWSER_WAIT_SECONDS) +
                                 BETWEEN_PLACEMENTS_SECONDS;
  const double placed_window = window_placement::WAIT_SECONDS;
  const double placed_tab = TAB_ATTEMPTS * (FOCUS_SETTLE_SECONDS + TAB_HANDOVER_SECONDS + TAB_SETTLE_SECONDS);
  const double hyprland_tab = FOCUS_SETTLE_SECONDS + TAB_HANDOVER_SECONDS;
  return std::max({hyprland_window, placed_window, placed_tab, hyprland_tab, START_WATCH_SECONDS});
}

}  // namespace tavelo::browser
