// Whole launches under the Hyprland versions and configurations users run, against the fake
// compositor: where each window ends up, and which window has the focus when a tab starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser.hpp"
#include "fakes/fake_browser.hpp"
#include "fakes/fake_hyprctl.hpp"
#include "support/manual_clock.hpp"
#include "support/test_support.hpp"

namespace tavelo::browser {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::ScopedEnv;
using tavelo::testing::TempDir;
using json = nlohmann::json;

using Start = tavelo::testing::BrowserStart;
using tavelo::testing::start_of;

// The window of the fake compositor whose class is `window_class`, or null.
json window_of_class(const json& clients, const std::string& window_class) {
  for (const json& client : clients)
    if (client.value("class", "") == window_class) return client;
  return nullptr;
}

// The commands that set a full-screen or maximized state, each with the index of its call.
std::vector<std::pair<std::size_t, std::string>> state_commands(const FakeHyprctl& hypr) {
  std::vector<std::pair<std::size_t, std::string>> out;
  const auto calls = hypr.calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].size() != 2) continue;
    const std::string& text = calls[i][1];
    if ((calls[i][0] == "dispatch" && text.rfind("fullscreenstate", 0) == 0) ||
        (calls[i][0] == "eval" && text.find("hl.dsp.window.fullscreen") != std::string::npos))
      out.emplace_back(i, calls[i][0] + " " + text);
  }
  return out;
}

TEST(launch_screens, PlacesWindowsAndFocusesTabParentsOnEveryHyprland) {
  struct Case {
    const char* version;
    const char* status;  // nullptr: the fake's own answer for that version
    hyprland::Dispatch style;
  };
  const Case cases[] = {
      {"Hyprland 0.45.2 built from branch main", nullptr, hyprland::Dispatch::classic},
      {"Hyprland 0.54.2 built from branch main", nullptr, hyprland::Dispatch::classic},
      {"Hyprland 0.56.2 built from branch main", "Hyprland instance: tavelo-test\nconfigProvider: hyprlang\n",
       hyprland::Dispatch::classic},
      {"Hyprland 0.56.2 built from branch main", "Hyprland instance: tavelo-test\nconfigProvider: lua\n",
       hyprland::Dispatch::lua},
  };
  // Both tabs come after both windows, so that each tab needs its parent focused again. Beside a
  // maximized screen the full-screen customer is an app window, made full screen when it is placed.
  const AppConfig cfg{
      .browser = "chrome",
      .open_delay_seconds = 0.0,
      .screens = {{.name = "Customer", .url = "https://pos/customer", .monitor = 1, .window_mode = "fullscreen"},
                  {.name = "Cashier", .url = "https://pos/cashier", .monitor = 0, .window_mode = "maximized"},
                  {.name = "Offers", .url = "https://pos/offers", .monitor = 1, .open_as = "tab"},
                  {.name = "Stock", .url = "https://pos/stock", .monitor = 0, .open_as = "tab"}}};

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " / " + (c.status ? c.status : "(default status)"));
    TempDir home, bin, browser_state;
    fs::create_symlink(fs::path(tavelo::testing::harness_env("TAVELO_TEST_FAKES")) / "browser",
                       bin / "google-chrome-stable");
    ScopedEnv browser_env("FAKE_BROWSER_STATE", browser_state.path().string());
    tavelo::testing::write_file(browser_state / "browser.delay", "0.1");
    tavelo::testing::write_file(browser_state / "browser.lifetime", "0");
    FakeHyprctl hypr;
    hypr.set("version.txt", c.version);
    if (c.status) hypr.set("status.txt", c.status);
    hypr.set("monitors.json", R"([{"id": 0, "name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080},
                                  {"id": 1, "name": "HDMI-A-1", "x": 1920, "y": 0, "width": 1280, "height": 1024}])");
    hypr.set("clients.json", R"([{"address": "0xold", "pid": 1, "class": "other", "monitor": 0}])");
    LaunchContext ctx{.env = {{"HOME", home.path().string()},
                              {"XDG_DATA_HOME", (home / "data").string()},
                              {"PATH", bin.path().string() + ":" + std::getenv("PATH")}},
                      .clock = tavelo::testing::ManualClock().clock(),
                      .hyprctl = hyprland::system_hyprctl()};

    EXPECT_NO_THROW(launch_screens(ctx, cfg));

    const json clients = hypr.clients_now();
    const json customer = window_of_class(clients, "pos-customer");
    const json cashier = window_of_class(clients, "pos-cashier");
    ASSERT_TRUE(customer.is_object() && cashier.is_object()) << clients.dump();
    EXPECT_EQ(customer.value("monitor", -1), 1) << customer.dump();
    EXPECT_EQ(customer.value("fullscreen", 0), 2) << customer.dump();
    EXPECT_EQ(customer.value("fullscreenClient", 0), 2) << customer.dump();
    EXPECT_EQ(cashier.value("monitor", -1), 0) << cashier.dump();
    EXPECT_EQ(cashier.value("fullscreen", 0), 1) << cashier.dump();
    EXPECT_EQ(cashier.value("fullscreenClient", 0), 0) << cashier.dump();
    EXPECT_EQ(window_of_class(clients, "other").value("monitor", -1), 0);

    // Each placement runs twice, and a window already in its state gets no state command: each
    // window gets one.
    const std::string cashier_address = cashier.value("address", "");
    const auto state_sent = state_commands(hypr);
    ASSERT_EQ(state_sent.size(), 2u) << ::testing::PrintToString(state_sent);
    const std::string prefix = c.style == hyprland::Dispatch::lua ? "eval " : "dispatch ";
    EXPECT_EQ(state_sent[0].second, prefix + hyprland::window_mode_text("address:" + customer.value("address", ""),
                                                                        WindowMode::fullscreen, c.style));
    EXPECT_EQ(state_sent[1].second,
              prefix + hyprland::window_mode_text("address:" + cashier_address, WindowMode::maximized, c.style));
    if (c.style == hyprland::Dispatch::classic) {
      EXPECT_EQ(hypr.focused_after(state_sent[1].first), cashier_address);
    }

    const std::vector<Start> started = tavelo::testing::wait_for_starts(browser_state.path(), 4);
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(hypr.focused_after(start_of(started, "https://pos/offers").hyprctl_calls), customer.value("address", ""));
    EXPECT_EQ(hypr.focused_after(start_of(started, "https://pos/stock").hyprctl_calls), cashier.value("address", ""));
  }
}

}  // namespace
}  // namespace tavelo::browser
