#include "core/placement/monitors.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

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

TEST(display_usable, NeedsADisplayTheChosenPlatformCanUse) {
  // A compositor's socket that accepts connections, "wayland-1" in the runtime folder.
  tavelo::testing::TempDir runtime;
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (runtime / "wayland-1").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  const std::string dir = runtime.path().string();
  struct Case {
    Environment env;
    bool usable;
  };
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":9999"}}, false},  // set, but no such X server
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, true},
      {{{"WAYLAND_DISPLAY", socket_path}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-2"}, {"XDG_RUNTIME_DIR", dir}}, false},  // the compositor is gone
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, false},                            // no runtime folder
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "minimal"}}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, false},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, true},
      {{{"QT_QPA_PLATFORM", "eglfs"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", dir}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(display_usable(c.env), c.usable) << ::testing::PrintToString(c.env);
  ::close(listening);
}

}  // namespace
}  // namespace tavelo::monitors
