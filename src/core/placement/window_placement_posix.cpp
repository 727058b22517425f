// X11 side of window placement, through EWMH requests to the window manager.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/placement/monitors.hpp"
#include "core/placement/window_placement.hpp"

namespace tavelo::window_placement {

namespace {

class X11Desktop final : public Desktop {
 public:
  X11Desktop(xcb_connection_t* connection, int screen, std::string display)
      : connection_(connection), screen_(screen), display_(std::move(display)) {}

  bool init() {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr)) return false;
    ewmh_ready_ = true;
    // Without a window manager that keeps the client list, no window could ever be found.
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_), &list, nullptr))
      return false;
    xcb_ewmh_get_windows_reply_wipe(&list);
    return true;
  }

  ~X11Desktop() override {
    if (ewmh_ready_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection_);
  }

  std::vector<WindowInfo> client_windows() override {
    std::vector<WindowInfo> windows;
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_), &list, nullptr))
      return windows;
    for (uint32_t i = 0; i < list.windows_len; ++i) windows.push_back(describe(list.windows[i]));
    xcb_ewmh_get_windows_reply_wipe(&list);
    return windows;
  }

  void place(WindowId id, const Rect& monitor, WindowMode mode) override {
    const auto window = static_cast<xcb_window_t>(id);
    const xcb_atom_t fullscreen = ewmh_._NET_WM_STATE_FULLSCREEN;
    const xcb_atom_t vert = ewmh_._NET_WM_STATE_MAXIMIZED_VERT;
    const xcb_atom_t horz = ewmh_._NET_WM_STATE_MAXIMIZED_HORZ;
    // Leave both states first: a full-screen or maximized window keeps its monitor and ignores moves.
    change_state(window, XCB_EWMH_WM_STATE_REMOVE, fullscreen, 0);
    change_state(window, XCB_EWMH_WM_STATE_REMOVE, vert, horz);
    const auto flags = static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
        XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y | XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
        XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT);
    // Into the monitor, but smaller than it: some window managers (mutter) take an undecorated window of
    // exactly a monitor's size for a full-screen one and keep it so. The state then sizes the window.
    const Rect inside = inside_of(monitor);
    xcb_ewmh_request_moveresize_window(&ewmh_, screen_, window, XCB_GRAVITY_STATIC, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                       flags, static_cast<uint32_t>(inside.x), static_cast<uint32_t>(inside.y),
                                       static_cast<uint32_t>(inside.width), static_cast<uint32_t>(inside.height));
    xcb_flush(connection_);
    // Let the window manager finish the move before the new state refers to the monitor it is on.
    round_trip();
    if (mode == WindowMode::fullscreen)
      change_state(window, XCB_EWMH_WM_STATE_ADD, fullscreen, 0);
    else
      change_state(window, XCB_EWMH_WM_STATE_ADD, vert, horz);
    round_trip();
  }

  void activate(WindowId id) override {
    xcb_ewmh_request_change_active_window(&ewmh_, screen_, static_cast<xcb_window_t>(id),
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_NONE);
    round_trip();
  }

  std::optional<WindowId> active_window() override {
    xcb_window_t window = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_), &window, nullptr) ||
        window == XCB_NONE)
      return std::nullopt;
    return window;
  }

  std::optional<std::vector<monitors::Monitor>> monitors() override { return monitors::x11_monitors(display_); }

 private:
  WindowInfo describe(xcb_window_t window) {
    WindowInfo info;
    info.id = window;
    auto cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr)) {
      const char* data = static_cast<const char*>(xcb_get_property_value(reply));
      const std::string value(data, static_cast<size_t>(xcb_get_property_value_length(reply)));
      const auto nul = value.find('\0');
      info.instance = value.substr(0, nul);
      if (nul != std::string::npos) {
        const std::string rest = value.substr(nul + 1);
        info.class_name = rest.substr(0, rest.find('\0'));
      }
      std::free(reply);
    }
    uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, window), &pid, nullptr)) info.pid = pid;
    return info;
  }

  void change_state(xcb_window_t window, xcb_ewmh_wm_state_action_t action, xcb_atom_t first, xcb_atom_t second) {
    xcb_ewmh_request_change_wm_state(&ewmh_, screen_, window, action, first, second, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(connection_);
  }

  // Waits until the server has handled everything sent so far, and gives the window manager a moment.
  void round_trip() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  xcb_connection_t* connection_;
  int screen_;
  std::string display_;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmh_ready_ = false;
};

}  // namespace

std::unique_ptr<Desktop> open_desktop(const Environment& env) {
  const std::string display = env_get(env, "DISPLAY", Platform::other).value_or("");
  if (display.empty()) return nullptr;
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  auto desktop = std::make_unique<X11Desktop>(connection, screen, display);
  if (!desktop->init()) return nullptr;
  return desktop;
}

}  // namespace tavelo::window_placement
