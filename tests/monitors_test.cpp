#include "core/placement/monitors.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/placement/session.hpp"

#include "fakes/fake_hyprctl.hpp"
#include "support/manual_clock.hpp"
#include "support/test_support.hpp"

namespace tavelo::monitors {
namespace {

using tavelo::testing::error_of;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::ScopedEnv;

// A launch context whose desktop monitor list counts how often it is asked.
class DesktopSourceFixture : public ::testing::Test {
 protected:
  DesktopSourceFixture() {
    ctx.clock = clock.clock();  // the wait for XWayland's window manager passes at once
    ctx.desktop_monitors = [this] {
      ++asked;
      return desktop;
    };
  }

  tavelo::testing::ManualClock clock;
  session::Context ctx;
  int asked = 0;
  std::vector<Monitor> desktop{{.index = 7, .x = 0, .y = 0, .width = 1280, .height = 800, .name = "LEFT"},
                               {.index = 7, .x = 1280, .width = 1024, .height = 768, .is_primary = true}};
};

TEST(Monitor, label) {
  const std::pair<Monitor, std::string> cases[] = {
      {{.index = 0, .width = 800, .height = 600, .name = "HDMI-A-1", .is_primary = true},
       "Monitor 0 HDMI-A-1: 800×600 at (0, 0) — primary"},
      {{.index = 1, .x = -800, .width = 800, .height = 600}, "Monitor 1: 800×600 at (-800, 0)"},
      {{.index = 12, .x = 3, .y = -40, .width = 1, .height = 2, .name = "DP-1"}, "Monitor 12 DP-1: 1×2 at (3, -40)"},
  };
  for (const auto& [monitor, label] : cases) EXPECT_EQ(monitor.label(), label);
}

TEST(require_monitor, ReturnsTheEntryOrNamesTheRole) {
  const std::vector<Monitor> two{{.index = 0, .name = "A"}, {.index = 1, .name = "B"}};
  struct Case {
    std::vector<Monitor> list;
    int index;
    const char* role;
    const char* expected;
  };
  const Case cases[] = {
      {{}, 0, "cashier", "No monitors detected."},
      {two, -1, "cashier", "Cashier monitor -1 is not available (2 monitor(s) detected)."},
      {two, 2, "customer", "Customer monitor 2 is not available (2 monitor(s) detected)."},
      {two, 5, "x-2", "X-2 monitor 5 is not available (2 monitor(s) detected)."},
      {two, 5, "2nd-SCREEN", "2nd-screen monitor 5 is not available (2 monitor(s) detected)."},
      {two, 9, "ÉCRAN", "Écran monitor 9 is not available (2 monitor(s) detected)."},
      {two, 1, "cashier", "(no error)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { require_monitor(c.list, c.index, c.role); }), c.expected) << c.role << c.index;
  EXPECT_EQ(require_monitor(two, 1, "cashier").name, "B");
}

TEST_F(DesktopSourceFixture, list_monitors_TakesHyprlandsListUnchanged) {
  FakeHyprctl fake;
  ctx.hyprctl = fake.hyprctl();
  fake.set("monitors.json", R"([{"name":"DP-2","x":1920,"width":2560,"height":1440,"focused":true},
                                {"name":"HDMI-A-1","x":0,"width":1920,"height":1080}])");
  const std::vector<Monitor> expected{
      {.index = 0, .x = 0, .y = 0, .width = 1920, .height = 1080, .name = "HDMI-A-1", .is_primary = false},
      {.index = 1, .x = 1920, .y = 0, .width = 2560, .height = 1440, .name = "DP-2", .is_primary = true}};
  EXPECT_EQ(list_monitors(ctx), expected);
  EXPECT_EQ(asked, 0);
}

TEST_F(DesktopSourceFixture, list_monitors_AsksTheDesktopWhenHyprlandListsNone) {
  FakeHyprctl fake;
  ctx.hyprctl = fake.hyprctl();
  fake.set("monitors.json", R"([{"name":"DP-1","disabled":true,"focused":true}])");
  std::vector<Monitor> list = list_monitors(ctx);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, 0);
  EXPECT_EQ(list[1].index, 1);
  EXPECT_EQ(list[0].name, "LEFT");
  EXPECT_TRUE(list[1].is_primary);
  EXPECT_EQ(asked, 1);
}

TEST_F(DesktopSourceFixture, list_monitors_LetsAHyprlandFailureThrough) {
  FakeHyprctl fake;
  ctx.hyprctl = fake.hyprctl();
  fake.set("monitors.exit", "1");
  fake.set("monitors.stderr", "Couldn't connect to the Hyprland socket\n");
  EXPECT_EQ(error_of([&] { list_monitors(ctx); }), "Couldn't connect to the Hyprland socket");
  EXPECT_EQ(asked, 0);
}

TEST_F(DesktopSourceFixture, list_monitors_OutsideHyprlandAsksTheDesktop) {
  EXPECT_EQ(list_monitors(ctx).size(), 2u);
  ctx.desktop_monitors = nullptr;
  EXPECT_EQ(error_of([&] { list_monitors(ctx); }), "No display available to list monitors.");
}

// A Wayland desktop whose X display has no window manager keeping the EWMH client list offers no
// XWayland to place windows on: its monitors come from the desktop source, as everywhere else.
TEST_F(DesktopSourceFixture, list_monitors_OnWaylandWithoutXWaylandAsksTheDesktop) {
  std::vector<std::optional<std::string>> displays{std::nullopt, ":9999"};
  if (const char* test_display = std::getenv("TAVELO_TEST_DISPLAY"); test_display && *test_display)
    displays.emplace_back(test_display);  // an X display without a window manager
  for (const std::optional<std::string>& display : displays) {
    ctx.env = {{"XDG_SESSION_TYPE", "wayland"}};
    if (display) ctx.env["DISPLAY"] = *display;
    EXPECT_EQ(session::decide(ctx).kind(), session::DesktopKind::wayland) << display.value_or("(unset)");
    EXPECT_EQ(list_monitors(ctx)[0].name, "LEFT");
  }
  EXPECT_EQ(asked, static_cast<int>(displays.size()));
}

TEST(x11_monitors, ListsTheRandRMonitorsOfTheDisplay) {
  EXPECT_EQ(error_of([] { x11_monitors(":9999"); }), "The X display :9999 could not be opened to list its monitors.");
  const char* test_display = std::getenv("TAVELO_TEST_DISPLAY");
  if (!test_display || !*test_display) GTEST_SKIP() << "needs the Xvfb display of scripts/with-test-services.sh";
  const std::vector<Monitor> expected{
      {.index = 0, .x = 0, .y = 0, .width = 1280, .height = 800, .name = "LEFT", .is_primary = false},
      {.index = 1, .x = 1280, .y = 0, .width = 1024, .height = 768, .name = "RIGHT", .is_primary = false}};
  EXPECT_EQ(x11_monitors(test_display), expected);
}

// XWayland that opens before its window manager is ready (started on demand): the list waits for the
// window manager before it settles for the desktop's own monitors, as the launch does.
TEST(decide, WaitsForTheWindowManagerOfXWayland) {
  const char* test_display = std::getenv("TAVELO_TEST_DISPLAY");
  if (!test_display || !*test_display) GTEST_SKIP() << "needs the Xvfb display of scripts/with-test-services.sh";
  tavelo::testing::ManualClock clock;
  session::Context ctx{.env = {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", test_display}}, .clock = clock.clock()};
  ctx.hyprctl.env = ctx.env;
  // The test display has no window manager: XWayland's list is not taken, after the wait.
  EXPECT_EQ(session::decide(ctx).kind(), session::DesktopKind::wayland);
  EXPECT_GE(clock.elapsed(), session::XWAYLAND_WAIT_SECONDS);
  // No X display at all is not waited for.
  const double waited = clock.elapsed();
  ctx.env["DISPLAY"] = ":9999";
  EXPECT_EQ(session::decide(ctx).kind(), session::DesktopKind::wayland);
  EXPECT_EQ(clock.elapsed(), waited);
}

// XWayland started on demand gets its window manager a few polls after its display opens: the
// decision waits for it on the clock, numbers the monitors from XWayland's own list and opens the
// placer of each screen through the same seam.
TEST(decide, TakesXWaylandWhoseWindowManagerComesLate) {
  const char* test_display = std::getenv("TAVELO_TEST_DISPLAY");
  if (!test_display || !*test_display) GTEST_SKIP() << "needs the Xvfb display of scripts/with-test-services.sh";
  struct XWayland : window_placement::Desktop {
    std::vector<window_placement::WindowInfo> client_windows() override { return {}; }
    void place(window_placement::WindowId, const window_placement::Rect&, WindowMode) override {}
    void activate(window_placement::WindowId) override {}
    std::optional<std::vector<Monitor>> monitors() override {
      return std::vector<Monitor>{{.index = 9, .x = 1280, .name = "RIGHT"}, {.index = 9, .name = "LEFT"}};
    }
  };
  tavelo::testing::ManualClock clock;
  session::Context ctx{.env = {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", test_display}}, .clock = clock.clock()};
  ctx.desktop_monitors = [] { return std::vector<Monitor>{{.name = "LEFT"}, {.x = 1280, .name = "RIGHT"}}; };
  int asked = 0;
  ctx.open_desktop = [&asked]() -> std::unique_ptr<window_placement::Desktop> {
    return ++asked < 4 ? nullptr : std::make_unique<XWayland>();
  };
  const session::DesktopSession desktop = session::decide(ctx);
  EXPECT_EQ(desktop.kind(), session::DesktopKind::xwayland);
  EXPECT_EQ(asked, 4);
  EXPECT_NEAR(clock.elapsed(), 3 * window_placement::POLL_SECONDS, 1e-6);
  const std::vector<Monitor> list = desktop.monitors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "RIGHT");
  EXPECT_EQ(list[1].index, 1);
  EXPECT_NE(desktop.open_placer(), nullptr);
}

// A listening socket; `answer`: a compositor's stand-in that answers every client's first request
// with a message of 12 bytes (a callback's "done"), otherwise one that accepts and never answers.
class ListeningSocket {
 public:
  // At a Unix socket path.
  ListeningSocket(const std::string& path, bool answer) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_at(reinterpret_cast<const sockaddr*>(&address), sizeof address, answer);
  }
  // At a TCP address.
  explicit ListeningSocket(const sockaddr_in& address) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    listen_at(reinterpret_cast<const sockaddr*>(&address), sizeof address, false);
  }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket() {
    stop_ = true;
    if (answering_.joinable()) answering_.join();
    ::close(fd_);  // resets the connections never accepted, which ends the checks that wait on them
  }

 private:
  void listen_at(const sockaddr* address, socklen_t size, bool answer) {
    EXPECT_EQ(::bind(fd_, address, size), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 16), 0);
    if (answer) answering_ = std::thread([this] { answer_clients(); });
  }

  void answer_clients() {
    while (!stop_) {
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char request[12];
      if (::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request)
        (void)::send(client, request, sizeof request, MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_;
  std::atomic<bool> stop_ = false;
  std::thread answering_;
};

TEST(check_display, NeedsADisplayTheChosenPlatformCanUse) {
  tavelo::testing::TempDir runtime;
  const std::string dir = runtime.path().string();
  const std::string socket_path = dir + "/wayland-1";
  const ListeningSocket compositor(socket_path, true);
  const ListeningSocket silent(dir + "/wayland-silent", false);
  // An X display over TCP that accepts and never answers (display n listens on port 6000 + n).
  std::optional<ListeningSocket> silent_x;
  std::string silent_x_display;
  for (int n = 100; n < 900 && silent_x_display.empty(); ++n) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool free_port = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (!free_port) continue;
    silent_x.emplace(address);
    silent_x_display = "127.0.0.1:" + std::to_string(n);
  }
  ASSERT_FALSE(silent_x_display.empty());

  constexpr double GENEROUS = 60;  // for answers that must come
  constexpr double SHORT = 0.3;    // for displays that never answer
  struct Case {
    Environment env;
    Display expected;
    double seconds = GENEROUS;
  };
  const Case cases[] = {
      {{}, Display::none},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, Display::none},
      {{{"DISPLAY", ":9999"}}, Display::none},  // set, but no such X server
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, Display::usable},
      {{{"WAYLAND_DISPLAY", socket_path}}, Display::usable},
      {{{"WAYLAND_DISPLAY", "wayland-2"}, {"XDG_RUNTIME_DIR", dir}}, Display::none},  // the compositor is gone
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, Display::none},                            // no runtime folder
      {{{"QT_QPA_PLATFORM", "offscreen"}}, Display::headless},
      {{{"QT_QPA_PLATFORM", "minimal"}}, Display::headless},
      {{{"QT_QPA_PLATFORM", "wayland;offscreen"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}},
       Display::usable},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, Display::none},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}},
       Display::usable},
      {{{"QT_QPA_PLATFORM", "eglfs"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, Display::none},
      // Sockets that accept and never answer: given up on, never waited for.
      {{{"WAYLAND_DISPLAY", "wayland-silent"}, {"XDG_RUNTIME_DIR", dir}}, Display::none, SHORT},
      {{{"DISPLAY", silent_x_display}}, Display::none, SHORT},
      {{{"WAYLAND_DISPLAY", "wayland-silent"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", silent_x_display}},
       Display::none,
       SHORT},
  };
  for (const Case& c : cases) EXPECT_EQ(check_display(c.env, c.seconds), c.expected) << ::testing::PrintToString(c.env);
  EXPECT_TRUE(display_usable({{"QT_QPA_PLATFORM", "offscreen"}}));
  EXPECT_FALSE(display_usable({{"DISPLAY", ":9999"}}));
}

}  // namespace
}  // namespace tavelo::monitors
