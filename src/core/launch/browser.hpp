// The browser: finding the executable of the configured kind, whether the desktop is Wayland and
// Hyprland places the windows, and the shared profile all screens run in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/placement/monitors.hpp"
#include "core/platform/platform.hpp"
#include "core/placement/window_placement.hpp"

namespace tavelo::browser {

// The configured browser's executable was not found; the message says how to install it.
class BrowserNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Command names searched on Linux, in order.
inline const std::vector<std::string> LINUX_EDGE{"microsoft-edge-stable", "microsoft-edge", "microsoft-edge-beta",
                                                 "microsoft-edge-dev"};
inline const std::vector<std::string> LINUX_CHROME{"google-chrome-stable", "google-chrome", "chromium",
                                                   "chromium-browser"};
inline const std::vector<std::string> LINUX_BRAVE{"brave-browser", "brave", "brave-browser-stable",
                                                  "brave-browser-beta"};

// Directories tried after the PATH search of each command name, in order.
inline const std::vector<std::filesystem::path> LINUX_EXTRA_DIRS{"/usr/bin", "/usr/local/bin", "/opt/google/chrome",
                                                                 "/opt/brave.com/brave", "/usr/lib/brave-bin"};

// The path of the browser executable for the kind ("edge", "chrome", "brave"; case and surrounding
// white space do not matter), or BrowserNotFoundError.
std::filesystem::path find_browser(std::string_view kind);
// The Linux search with other extra directories (PATH is read from the environment).
std::filesystem::path find_browser(std::string_view kind, const std::vector<std::filesystem::path>& extra_dirs);

// The Windows executable paths of a kind in the order they are tried, from the environment's
// PROGRAMFILES(X86), PROGRAMFILES and LOCALAPPDATA (names match without regard to case; a default
// base applies only when a variable is absent). Empty for an unknown kind.
std::vector<std::string> windows_candidates(std::string_view kind, const Environment& env);

// The returned path of the shared profile exists afterwards: created, or migrated once from a
// per-screen folder of an older layout.
std::filesystem::path ensure_shared_profile();

// Module-private parts, visible for the tests.
std::optional<std::filesystem::path> _which_named(const std::vector<std::string>& names);
std::optional<std::filesystem::path> _which_named(const std::vector<std::string>& names,
                                                  const std::vector<std::filesystem::path>& extra_dirs);
std::string _missing_message(std::string_view kind);
bool _is_wayland();
bool _use_hyprland();

// What the browser command lines are built for, outside Hyprland's own placement: any desktop where
// the browser picks its display itself (X11 sessions, Windows), a Wayland desktop that places the
// windows itself, or a Wayland desktop that offers XWayland, where the browser runs on XWayland and
// its windows are placed through X11.
enum class Session { other, wayland, xwayland };

// The session for this platform and desktop; `x11_placement` tells whether an X11 desktop to place
// windows on opened (see detail::set_desktop_opener).
Session _session(bool x11_placement);

std::vector<std::filesystem::path> _legacy_profile_candidates();

// ---------------------------------------------------------------------------------------------
// Launching the screens: one browser process per enabled screen, in list order, all on the shared
// profile. A window screen gets its own window on its monitor (moved there by Hyprland when it is
// in use), a tab screen opens in the window launched last before it on the same monitor.

// What launch_role started: the browser's process id and, for a window that Hyprland placed, the
// window's address; for a tab, the parent address it was given.
struct LaunchResult {
  long pid = 0;
  std::optional<std::string> address;
};

// Opens every enabled screen of `cfg` with the configured pause between them. The first failure
// ends the launch with a sentence for the user (BrowserNotFoundError when the browser is missing);
// the screens opened before it stay open. Browser processes are never waited for.
void launch_screens(const AppConfig& cfg);

// Opens one screen: `role` is unique within the launch, `url` trimmed, `open_as` "window" or "tab"
// (anything else counts as "window"), `parent_address` the window a tab goes to under Hyprland.
LaunchResult launch_role(const AppConfig& cfg, const std::string& role, const std::string& url, int monitor_index,
                         const std::string& window_mode, const std::string& open_as = "window",
                         const std::optional<std::string>& parent_address = std::nullopt);

// The role base of a screen name: lower-case ASCII letters, digits, "_" and "-", never empty.
std::string _sanitize_role(std::string_view name);

// The browser command lines. Both create the profile directory first. The overloads without a
// platform use this platform and its session, asked afresh.
std::vector<std::string> _window_launch_args(const std::filesystem::path& browser, const std::string& url,
                                             const std::filesystem::path& profile, const std::string& role,
                                             const monitors::Monitor& monitor, const std::string& window_mode,
                                             bool place_with_hyprland);
std::vector<std::string> _window_launch_args(const std::filesystem::path& browser, const std::string& url,
                                             const std::filesystem::path& profile, const std::string& role,
                                             const monitors::Monitor& monitor, const std::string& window_mode,
                                             bool place_with_hyprland, Platform platform, Session session);
std::vector<std::string> _tab_launch_args(const std::filesystem::path& browser, const std::string& url,
                                          const std::filesystem::path& profile);
std::vector<std::string> _tab_launch_args(const std::filesystem::path& browser, const std::string& url,
                                          const std::filesystem::path& profile, Platform platform, Session session);

namespace detail {

// Every pause of a launch (between screens, after focusing, between placements) goes through one
// function taking seconds. Tests put a recorder in its place; an empty function restores sleeping.
// Returns the function in place before.
using SleepFunction = std::function<void(double seconds)>;
SleepFunction set_sleep_function(SleepFunction sleep);

// Collects the browser process `pid`, a child of this program, once it has ended, without ever
// blocking the caller; other children are left alone. Nothing to do on Windows.
void reap_when_finished(long pid);

// Opens the desktop on which window screens are placed outside Hyprland (an X11 display, XWayland on
// a Wayland desktop, or Windows); it gives none when windows cannot be placed. Tests put a scripted
// desktop in its place; an empty function restores the real one. Returns the function in place before.
using DesktopOpener = std::function<std::unique_ptr<window_placement::Desktop>()>;
DesktopOpener set_desktop_opener(DesktopOpener opener);

}  // namespace detail

}  // namespace tavelo::browser
