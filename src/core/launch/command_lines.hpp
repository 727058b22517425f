// The browser command lines of a screen: its window or its tab on the shared profile, for the
// desktop it opens on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/launch/browser.hpp"
#include "core/platform/platform.hpp"
#include "core/vocabulary/screens.hpp"

namespace tavelo::browser {

// What the browser command lines are built for, outside Hyprland's own placement: any desktop where
// the browser picks its display itself (X11 sessions, Windows), a Wayland desktop that places the
// windows itself, or a Wayland desktop that offers XWayland, where the browser runs on XWayland and
// its windows are placed through X11.
enum class Session { other, wayland, xwayland };

// Whether Hyprland moves the windows to their monitors (the browser then runs on Wayland).
enum class PlaceWithHyprland { no, yes };

// The way full-screen screens are asked for in a launch of `cfg`.
FullScreenAs fullscreen_as_for(const AppConfig& cfg, bool browser_running);

// The role base of a screen name: lower-case ASCII letters, digits, "_" and "-", never empty.
std::string sanitize_role(std::string_view name);

// The browser command lines. Both create the profile directory first.
std::vector<std::string> window_launch_args(const std::filesystem::path& browser, const std::string& url,
                                            const std::filesystem::path& profile, const std::string& role,
                                            const monitors::Monitor& monitor, WindowMode window_mode,
                                            PlaceWithHyprland place_with_hyprland, Platform platform, Session session,
                                            FullScreenAs fullscreen_as = FullScreenAs::kiosk);
std::vector<std::string> tab_launch_args(const std::filesystem::path& browser, const std::string& url,
                                         const std::filesystem::path& profile, Platform platform, Session session);

}  // namespace tavelo::browser
