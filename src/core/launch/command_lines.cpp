// The browser command lines of a screen, and what they are built for.
#include "core/launch/command_lines.hpp"
#include "core/platform/paths.hpp"

#include <fmt/format.h>

#include "core/platform/text.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

namespace {

bool is_role_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The arguments that every command line of a screen carries after the profile (and the class).
void add_quiet_start(std::vector<std::string>& args) {
  for (const char* arg :
       {"--no-first-run", "--no-default-browser-check", "--disable-session-crashed-bubble",
        "--hide-crash-restore-bubble", "--disable-infobars", "--disable-features=Translate,TranslateUI"})
    args.emplace_back(arg);
}

// The URL goes last, after the switch terminator, so that the browser never reads it as a switch
// whatever it begins with ("-", or "/" on Windows). Validation refuses a URL that begins with "-" as
// well: a start script in front of the browser (Debian's chromium has one) may drop the "--".
void add_url(std::vector<std::string>& args, const std::string& url) {
  args.emplace_back("--");
  args.push_back(url);
}

}  // namespace

std::string sanitize_role(std::string_view name) {
  const std::string lowered = text::lower(text::trim(name));
  std::string role;
  bool in_run = false;
  for (unsigned char c : lowered) {
    if (is_role_character(c)) {
      role += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      role += '-';
      in_run = true;
    }
  }
  const auto first = role.find_first_not_of("-_");
  if (first == std::string::npos) return "screen";
  return role.substr(first, role.find_last_not_of("-_") - first + 1);
}

std::vector<std::string> window_launch_args(const fs::path& browser, const std::string& url, const fs::path& profile,
                                            const std::string& role, const monitors::Monitor& monitor,
                                            WindowMode window_mode, PlaceWithHyprland place_with_hyprland,
                                            Platform platform, Session session, FullScreenAs fullscreen_as) {
  paths::create_data_folder(profile);
  std::vector<std::string> args{utf8(browser), "--user-data-dir=" + utf8(profile), "--class=pos-" + role,
                                "--new-window"};
  add_quiet_start(args);
  if (place_with_hyprland == PlaceWithHyprland::yes) {
    args.insert(args.end(), {"--ozone-platform=wayland", "--ozone-platform-hint=wayland"});
  } else {
    // On XWayland the windows are placed through X11, so the browser must not take Wayland.
    if (platform != Platform::windows && session == Session::xwayland) args.emplace_back("--ozone-platform=x11");
    if (platform != Platform::windows && session == Session::wayland) args.emplace_back("--ozone-platform-hint=auto");
    args.push_back(fmt::format("--window-position={},{}", monitor.x, monitor.y));
    args.push_back(fmt::format("--window-size={},{}", monitor.width, monitor.height));
  }
  if (window_mode != WindowMode::fullscreen) {
    args.emplace_back("--start-maximized");
  } else if (fullscreen_as == FullScreenAs::kiosk) {
    args.emplace_back("--kiosk");
  } else {
    // The page alone in a window without the browser's controls; the desktop makes it full screen.
    // The URL is the switch's value, so it cannot be read as a switch of its own.
    args.push_back("--app=" + url);
    return args;
  }
  add_url(args, url);
  return args;
}

std::vector<std::string> tab_launch_args(const fs::path& browser, const std::string& url, const fs::path& profile,
                                         Platform platform, Session session) {
  paths::create_data_folder(profile);
  std::vector<std::string> args{utf8(browser), "--user-data-dir=" + utf8(profile)};
  add_quiet_start(args);
  // The tab goes to the browser that runs on XWayland there; a browser that has to start for it
  // starts there too.
  if (platform != Platform::windows && session == Session::xwayland)
    args.emplace_back("--ozone-platform=x11");
  else if (platform != Platform::windows && session == Session::wayland)
    args.insert(args.end(), {"--ozone-platform=wayland", "--ozone-platform-hint=wayland"});
  add_url(args, url);
  return args;
}

FullScreenAs fullscreen_as_for(const AppConfig& cfg, bool browser_running) {
  if (browser_running) return FullScreenAs::app_window;
  for (const ScreenConfig& screen : cfg.screens)
    if (screen.enabled && screen.effective_open_as() == OpenAs::window &&
        screen.effective_window_mode() != WindowMode::fullscreen)
      return FullScreenAs::app_window;
  return FullScreenAs::kiosk;
}

}  // namespace tavelo::browser
