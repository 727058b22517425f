#include <fmt/format.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/placement/monitors.hpp"

namespace tavelo::monitors {

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) return {};
  const Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Whether the Wayland compositor of WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR, or a path)
// accepts a connection: a variable left behind by a compositor that is gone names no display.
bool wayland_display_opens(const Environment& env) {
  const std::string name = env_get(env, "WAYLAND_DISPLAY", Platform::other).value_or("");
  if (name.empty()) return false;
  std::string path = name;
  if (name.front() != '/') {
    const std::string runtime = env_get(env, "XDG_RUNTIME_DIR", Platform::other).value_or("");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool opened = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return opened;
}

bool platform_usable(const std::string& platform, const Environment& env) {
  const std::string key = platform.substr(0, platform.find(':'));  // "xcb:option=..." names xcb
  if (key == "offscreen" || key == "minimal") return true;
  if (key == "xcb") return x11_display_opens(env_get(env, "DISPLAY", Platform::other).value_or(""));
  if (key.rfind("wayland", 0) == 0) return wayland_display_opens(env);
  return false;
}

}  // namespace

bool x11_display_opens(const std::string& display) {
  if (display.empty()) return false;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

bool display_usable(const Environment& env) {
  const std::string chosen = env_get(env, "QT_QPA_PLATFORM", Platform::other).value_or("");
  if (chosen.empty()) return platform_usable("wayland", env) || platform_usable("xcb", env);
  // Qt tries the platforms of a ';'-separated list in order.
  std::istringstream names(chosen);
  for (std::string name; std::getline(names, name, ';');)
    if (platform_usable(name, env)) return true;
  return false;
}

std::vector<Monitor> x11_monitors(const std::string& display) {
  int screen_number = 0;
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display.c_str(), &screen_number));
  if (xcb_connection_has_error(connection.get()))
    throw std::runtime_error(fmt::format("The X display {} could not be opened to list its monitors.", display));
  xcb_connection_t* c = connection.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  // Monitors came with RandR 1.5.
  const Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (screens.rem == 0 || !version || (version->major_version == 1 && version->minor_version < 5))
    throw std::runtime_error(fmt::format("The X display {} cannot list its monitors.", display));
  const Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screens.data->root, 1), nullptr));
  if (!reply) throw std::runtime_error(fmt::format("The X display {} cannot list its monitors.", display));
  std::vector<Monitor> list;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& info = *it.data;
    list.push_back({.index = static_cast<int>(list.size()),
                    .x = info.x,
                    .y = info.y,
                    .width = info.width,
                    .height = info.height,
                    .name = atom_name(c, info.name),
                    .is_primary = info.primary != 0});
  }
  return list;
}

}  // namespace tavelo::monitors
