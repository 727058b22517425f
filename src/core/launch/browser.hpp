// The browser: finding the executable of the configured kind, whether the desktop is Wayland and
// Hyprland places the windows, and the shared profile all screens run in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/launch/launch_context.hpp"
#include "core/placement/monitors.hpp"
#include "core/placement/session.hpp"
#include "core/platform/platform.hpp"
#include "core/vocabulary/screens.hpp"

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
// white space do not matter), or BrowserNotFoundError: on Windows from windows_candidates of the
// context's environment, elsewhere from the Linux search on the context's PATH.
std::filesystem::path find_browser(const LaunchContext& ctx, std::string_view kind);
// The Linux search on a PATH list (the entries separated by ":") with other extra directories.
std::filesystem::path find_browser(std::string_view kind, std::string_view path_list,
                                   const std::vector<std::filesystem::path>& extra_dirs);

// The Windows executable paths of a kind in the order they are tried, from the environment's
// PROGRAMFILES(X86), PROGRAMFILES and LOCALAPPDATA (names match without regard to case; a default
// base applies only when a variable is absent). Empty for an unknown kind.
std::vector<std::string> windows_candidates(std::string_view kind, const Environment& env);

// The folder of browser profiles of the context's user.
std::filesystem::path profiles_dir(const LaunchContext& ctx);

// The returned path of the shared profile in `profiles` (the folder of browser profiles) exists
// afterwards: created, or migrated once from a per-screen folder of an older layout.
std::filesystem::path ensure_shared_profile(const std::filesystem::path& profiles);

// How a full-screen window screen is asked of the browser. A kiosk is the browser's own mode for
// every window of the process that starts with it, and a browser that already runs ignores it: it
// serves only a launch whose window screens are all full screen, with no browser running yet on the
// profile. Otherwise a full-screen screen is an app window (the page alone, without tab strip or
// address bar, which a running browser opens too), which the desktop then makes full screen.
enum class FullScreenAs { kiosk, app_window };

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

// Under Hyprland, how long a browser that starts on the profile may take for its first window in
// all, counted from its start: the two window waits take about 24 s, and a cold start at login or
// on a busy station can take longer (seen: 30 s). Only a started process that still runs and owns
// the profile is waited for that long.
inline constexpr double STARTING_BROWSER_WAIT_SECONDS = 60.0;

// Opens every enabled screen of `cfg` with the configured pause between them. The first failure
// ends the launch with a sentence for the user (BrowserNotFoundError when the browser is missing);
// the screens opened before it stay open. Browser processes are never waited for.
void launch_screens(const LaunchContext& ctx, const AppConfig& cfg);

// Opens one screen: `role` is unique within the launch, `url` trimmed, `parent_address` the window a
// tab goes to.
LaunchResult launch_role(const LaunchContext& ctx, const AppConfig& cfg, const std::string& role,
                         const std::string& url, int monitor_index, WindowMode window_mode,
                         OpenAs open_as = OpenAs::window,
                         const std::optional<std::string>& parent_address = std::nullopt,
                         FullScreenAs fullscreen_as = FullScreenAs::kiosk);
// The same within a launch whose desktop is decided already.
LaunchResult launch_role(const LaunchContext& ctx, const session::DesktopSession& desktop, const AppConfig& cfg,
                         const std::string& role, const std::string& url, int monitor_index, WindowMode window_mode,
                         OpenAs open_as = OpenAs::window,
                         const std::optional<std::string>& parent_address = std::nullopt,
                         FullScreenAs fullscreen_as = FullScreenAs::kiosk);

}  // namespace tavelo::browser
