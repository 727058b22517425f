/*
 * Tells whether a desktop application could open a display with this environment: the platforms
 * are tried in order until one is usable, and for xcb that means a real connection to the X
 * server.
 */
#include <xcb/xcb.h>

#include <sstream>

#include "core/monitors.hpp"

namespace tavelo::monitors {

namespace {

bool x11_display_opens(const std::string& display) {
  if (display.empty()) return false;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // xcb_connect gives a connection object even when it fails, so the error check decides, and the
  // disconnect has to run either way to free it.
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

bool platform_usable(const std::string& platform, const Environment& env) {
  const std::string key = platform.substr(0, platform.find(':'));  // "xcb:option=..." names xcb
  if (key == "offscreen" || key == "minimal") return true;
  if (key == "xcb") return x11_display_opens(env_get(env, "DISPLAY", Platform::other).value_or(""));
  if (key.rfind("wayland", 0) == 0) return !env_get(env, "WAYLAND_DISPLAY", Platform::other).value_or("").empty();
  return false;
}

}  // namespace

bool _display_usable(const Environment& env) {
  const std::string chosen = env_get(env, "QT_QPA_PLATFORM", Platform::other).value_or("");
  if (chosen.empty()) return platform_usable("wayland", env) || platform_usable("xcb", env);
  // Qt tries the platforms of a ';'-separated list in order.
  std::istringstream names(chosen);
  for (std::string name; std::getline(names, name, ';');)
    if (platform_usable(name, env)) return true;
  return false;
}

}  // namespace tavelo::monitors
