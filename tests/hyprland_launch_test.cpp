// Whole launches under the Hyprland versions and configurations users run, against the fake
// compositor: where each window ends up, and which window has the focus when a tab starts.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser.hpp"
#include "fakes/fake_browser.hpp"
#include "fakes/fake_hyprctl.hpp"
#include "fakes/hyprctl_runs.hpp"
#include "support/manual_clock.hpp"
#include "support/test_support.hpp"

namespace tavelo::browser {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::LogCapture;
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

// A station under the fake compositor with two monitors and a window of another program, the fake
// browser installed as Chrome, and a launch context whose waits and pauses run on `clock`.
struct Station {
  explicit Station(const char* version) {
    fs::create_symlink(fs::path(tavelo::testing::harness_env("TAVELO_TEST_FAKES")) / "browser",
                       bin / "google-chrome-stable");
    browser("browser.delay", "0.1");
    browser("browser.lifetime", "0");
    hypr.set("version.txt", version);
    hypr.set("monitors.json", R"([{"id": 0, "name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080},
                                  {"id": 1, "name": "HDMI-A-1", "x": 1920, "y": 0, "width": 1280, "height": 1024}])");
    hypr.set("clients.json", R"([{"address": "0xold", "pid": 1, "class": "other", "monitor": 0}])");
    ctx.hyprctl.clock = clock.clock();
  }
  ~Station() {
    // Fake browsers that still run (their lifetime, or the profile's owner) end with the test.
    for (const Start& s : tavelo::testing::recorded_starts(browser_state.path()))
      ::kill(static_cast<pid_t>(s.pid), SIGTERM);
  }

  void browser(std::string_view file, std::string_view content) const {
    tavelo::testing::write_file(browser_state / file, content);
  }
  std::vector<Start> starts(std::size_t expected) const {
    return tavelo::testing::wait_for_starts(browser_state.path(), expected);
  }
  // The window whose address the start of `url` got: 0xfb and the started process's id in hex.
  json window_of(const std::string& url) const {
    const Start start = start_of(starts(1), url);
    for (const json& client : hypr.clients_now())
      if (client.value("address", "") == fmt::format("0xfb{:x}", start.pid)) return client;
    return nullptr;
  }

  TempDir home, bin, browser_state;
  ScopedEnv browser_env{"FAKE_BROWSER_STATE", browser_state.path().string()};
  FakeHyprctl hypr;
  tavelo::testing::ManualClock clock;
  LaunchContext ctx{.env = {{"HOME", home.path().string()},
                            {"XDG_DATA_HOME", (home / "data").string()},
                            {"PATH", bin.path().string() + ":" + std::getenv("PATH")}},
                    .clock = clock.clock(),
                    .hyprctl = hyprland::system_hyprctl()};
};

TEST(HyprlandLaunchSlow, PlacesWindowsAndFocusesTabParentsOnEveryHyprland) {
  struct Case {
    const char* version;
    const char* status;  // nullptr: the fake's own answer for that version
    hyprland::Dispatch style;
    const char* busy = "0";  // requests of version and status that the compositor does not answer in time
  };
  const Case cases[] = {
      {"Hyprland 0.45.2 built from branch main", nullptr, hyprland::Dispatch::classic},
      {"Hyprland 0.54.2 built from branch main", nullptr, hyprland::Dispatch::classic},
      {"Hyprland 0.56.2 built from branch main", "Hyprland instance: tavelo-test\nconfigProvider: hyprlang\n",
       hyprland::Dispatch::classic},
      {"Hyprland 0.56.2 built from branch main", "Hyprland instance: tavelo-test\nconfigProvider: lua\n",
       hyprland::Dispatch::lua},
      {"Hyprland 0.57.0 built from branch main", nullptr, hyprland::Dispatch::lua},
      // A busy 0.57: asked again, the version comes; or neither version nor status comes in time for
      // the first request, and Lua is tried first. Either way no classic text goes to it.
      {"Hyprland 0.57.0 built from branch main", nullptr, hyprland::Dispatch::lua, "2"},
      {"Hyprland 0.57.0 built from branch main", nullptr, hyprland::Dispatch::lua, "5"},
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
    SCOPED_TRACE(std::string(c.version) + " / " + (c.status ? c.status : "(default status)") + " / busy " + c.busy);
    Station station(c.version);
    const FakeHyprctl& hypr = station.hypr;
    if (c.status) hypr.set("status.txt", c.status);
    hypr.set("version.ipc-timeouts", c.busy);
    hypr.set("status.ipc-timeouts", c.busy);

    EXPECT_NO_THROW(launch_screens(station.ctx, cfg));

    const json clients = hypr.clients_now();
    const json customer = station.window_of("https://pos/customer");
    const json cashier = station.window_of("https://pos/cashier");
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

    if (c.style == hyprland::Dispatch::lua) {
      for (const std::string& command : hypr.commands()) EXPECT_EQ(command.rfind("eval ", 0), 0u) << command;
    }

    const std::vector<Start> started = station.starts(4);
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(hypr.focused_after(start_of(started, "https://pos/offers").hyprctl_calls), customer.value("address", ""));
    EXPECT_EQ(hypr.focused_after(start_of(started, "https://pos/stock").hyprctl_calls), cashier.value("address", ""));
  }
}

// A window that a running browser opens belongs to that browser's process, and its class is not the
// started screen's.
// Under load (each hyprctl call takes half a second) the compositor shows the customer's window
// only after the first wait has run out: the second wait finds it as a new window of the browser
// that runs on the profile, and it is placed like any other.
TEST(HyprlandLaunchSlow, PlacesTheWindowsThatTheRunningBrowserOpensWhenHyprlandShowsThemLate) {
  const AppConfig cfg{
      .browser = "chrome",
      .open_delay_seconds = 0.0,
      .screens = {{.name = "Cashier", .url = "https://pos/cashier", .monitor = 0, .window_mode = "maximized"},
                  {.name = "Customer", .url = "https://pos/customer", .monitor = 1, .window_mode = "fullscreen"},
                  {.name = "Offers", .url = "https://pos/offers", .monitor = 1, .open_as = "tab"}}};
  for (const char* version : {"Hyprland 0.54.2 built from branch main", "Hyprland 0.57.0 built from branch main"}) {
    SCOPED_TRACE(version);
    Station station(version);
    station.browser("browser.lifetime", "30");  // the first browser stays, and owns the profile
    station.browser("browser.delay", "0");
    // About 19 polls fit in each 12-second wait: the window shows in the second.
    station.browser("browser.2.hidden-polls", "24");
    station.ctx.hyprctl = tavelo::testing::charging(station.ctx.hyprctl, station.clock, 0.5);
    LogCapture log;

    EXPECT_NO_THROW(launch_screens(station.ctx, cfg));

    const std::vector<Start> started = station.starts(3);
    ASSERT_EQ(started.size(), 3u);
    const Start cashier_start = start_of(started, "https://pos/cashier");
    const json cashier = station.window_of("https://pos/cashier");
    const json customer = station.window_of("https://pos/customer");
    ASSERT_TRUE(cashier.is_object() && customer.is_object()) << station.hypr.clients_now().dump();
    EXPECT_EQ(customer.value("pid", 0L), cashier_start.pid);
    // An app window takes a class made of its URL, not the "--class" of either start.
    EXPECT_EQ(customer.value("class", ""), "chrome-pos__customer-Default");
    EXPECT_EQ(customer.value("monitor", -1), 1) << customer.dump();
    EXPECT_EQ(customer.value("fullscreen", 0), 2) << customer.dump();
    EXPECT_EQ(cashier.value("monitor", -1), 0) << cashier.dump();
    EXPECT_EQ(cashier.value("fullscreen", 0), 1) << cashier.dump();
    EXPECT_GT(station.clock.elapsed(), hyprland::DEFAULT_WAIT_SECONDS);
    EXPECT_TRUE(log.contains(
        fmt::format("INFO Placed customer (pid={} address={})", cashier_start.pid, customer.value("address", ""))));
    EXPECT_EQ(station.hypr.focused_after(start_of(started, "https://pos/offers").hyprctl_calls),
              customer.value("address", ""));
  }
}

// A hyprctl that never ends, or never stops writing, ends the launch with one sentence (the hung
// one's deadline is shortened here to keep the test quick; the flooding one's is long, so that a
// busy machine cannot end it by time first).
TEST(HyprlandLaunchSlow, FailsWithOneSentenceWhenHyprctlHangsOrFloods) {
  const AppConfig cfg{.browser = "chrome", .screens = {{.name = "Cashier", .url = "https://pos/cashier"}}};
  struct Case {
    const char* file;
    double deadline;
    const char* sentence;
  };
  const Case cases[] = {
      {"version.delay", 1.5, "hyprctl did not finish within 1.5 seconds and was stopped."},
      {"clients.endless", 120, "hyprctl wrote more than 4 MB and was stopped."},
  };
  for (const auto& [file, deadline, sentence] : cases) {
    Station station("Hyprland 0.57.0 built from branch main");
    station.hypr.set(file, std::string(file) == "version.delay" ? "600" : "[{}, ");
    station.ctx.hyprctl = tavelo::testing::with_deadline(station.ctx.hyprctl, deadline);
    EXPECT_EQ(tavelo::testing::error_of([&] { launch_screens(station.ctx, cfg); }), sentence);
    EXPECT_TRUE(tavelo::testing::recorded_starts(station.browser_state.path()).empty());
  }
}

}  // namespace
}  // namespace tavelo::browser
