#include <fmt/format.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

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

// A Wayland socket path from WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR, or a path); empty
// when the two name none.
std::string wayland_socket_path(const Environment& env) {
  const std::string name = env_get(env, "WAYLAND_DISPLAY", Platform::other).value_or("");
  if (name.empty() || name.front() == '/') return name;
  const std::string runtime = env_get(env, "XDG_RUNTIME_DIR", Platform::other).value_or("");
  if (runtime.empty()) return {};
  return runtime + "/" + name;
}

// Whether the Wayland compositor of WAYLAND_DISPLAY answers a round trip: a variable left behind by
// a compositor that is gone names no display, and a socket that accepts and never answers would
// hold Qt's first round trip for ever. Blocks until the compositor answers or refuses.
bool wayland_display_answers(const Environment& env) {
  const std::string path = wayland_socket_path(env);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // wl_display (object 1) request 0, sync, with the new callback object 2: the compositor answers
    // with the callback's "done" event, a message of at least a header's 8 bytes.
    const std::uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    std::array<char, 64> reply{};
    std::size_t got = 0;
    if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync)) {
      while (got < 8) {
        const ssize_t n = ::recv(fd, reply.data() + got, reply.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    answered = got >= 8;
  }
  ::close(fd);
  return answered;
}

// Whether the X display opens: xcb_connect reads the server's whole setup reply. Blocks as long as
// the server takes.
bool x11_display_connects(const std::string& display) {
  if (display.empty()) return false;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

std::string platform_key(const std::string& platform) { return platform.substr(0, platform.find(':')); }

bool headless_key(const std::string& key) { return key == "offscreen" || key == "minimal"; }

bool platform_usable(const std::string& platform, const Environment& env) {
  const std::string key = platform_key(platform);  // "xcb:option=..." names xcb
  if (headless_key(key)) return true;
  if (key == "xcb") return x11_display_connects(env_get(env, "DISPLAY", Platform::other).value_or(""));
  if (key.rfind("wayland", 0) == 0) return wayland_display_answers(env);
  return false;
}

// Qt's platforms in the order it tries them: QT_QPA_PLATFORM's ';'-separated list, or Wayland then X11.
std::vector<std::string> chosen_platforms(const Environment& env) {
  const std::string chosen = env_get(env, "QT_QPA_PLATFORM", Platform::other).value_or("");
  if (chosen.empty()) return {"wayland", "xcb"};
  std::vector<std::string> list;
  std::istringstream names(chosen);
  for (std::string name; std::getline(names, name, ';');) list.push_back(name);
  return list;
}

Display probe(const Environment& env) {
  for (const std::string& platform : chosen_platforms(env)) {
    if (headless_key(platform_key(platform))) return Display::headless;
    if (platform_usable(platform, env)) return Display::usable;
  }
  return Display::none;
}

// The probe's answer, or `fallback` when it has not answered within `seconds`. A probe that hangs
// is left behind on a thread of its own (a socket that never answers holds it, not the program).
template <typename T>
T within(double seconds, T fallback, std::function<T()> probe) {
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> answered = answer->get_future();
  std::thread([answer, probe = std::move(probe)] { answer->set_value(probe()); }).detach();
  if (answered.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return fallback;
  return answered.get();
}

}  // namespace

bool x11_display_opens(const std::string& display) {
  return within<bool>(DISPLAY_CHECK_SECONDS, false, [display] { return x11_display_connects(display); });
}

Display check_display(const Environment& env, double seconds) {
  return within<Display>(seconds, Display::none, [env] { return probe(env); });
}

bool display_usable(const Environment& env) { return check_display(env) != Display::none; }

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
