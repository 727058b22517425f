// The browser: finding the executable of the configured kind, whether the desktop is Wayland and
// Hyprland places the windows, and the shared profile all screens run in.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.hpp"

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
std::vector<std::filesystem::path> _legacy_profile_candidates();

}  // namespace tavelo::browser
