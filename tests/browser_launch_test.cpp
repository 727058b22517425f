#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser.hpp"
#include "core/launch/browser_process.hpp"
#include "core/launch/command_lines.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/launch/screen_opener.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process.hpp"
#include "fakes/fake_browser.hpp"
#include "fakes/fake_hyprctl.hpp"
#include "fakes/hyprctl_runs.hpp"
#include "support/manual_clock.hpp"
#include "support/test_support.hpp"

namespace tavelo::browser {
namespace {

using tavelo::testing::error_of;
namespace fs = std::filesystem;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::LogCapture;
using tavelo::testing::ScopedEnv;
using tavelo::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

const Args QUIET{"--no-first-run",
                 "--no-default-browser-check",
                 "--disable-session-crashed-bubble",
                 "--hide-crash-restore-bubble",
                 "--disable-infobars",
                 "--disable-features=Translate,TranslateUI"};

Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(sanitize_role, KeepsLettersDigitsAndJoiners) {
  const std::pair<const char*, const char*> cases[] = {
      {"Customer Display", "customer-display"},
      {"  Küche 2  ", "k-che-2"},
      {"a - b", "a---b"},
      {"a--b", "a--b"},
      {"-_Front_-", "front"},
      {"Snake_Case__Name", "snake_case__name"},
      {"!!!", "screen"},
      {"", "screen"},
      {" \t ", "screen"},
      {"Kasse/Bar #1", "kasse-bar-1"},
  };
  for (const auto& [name, role] : cases) EXPECT_EQ(sanitize_role(name), role) << name;
}

TEST(window_launch_args, PlacementVariantAndWindowMode) {
  TempDir dir;
  const fs::path profile = dir / "data" / "profiles" / "shared";
  const monitors::Monitor left{.index = 1, .x = -800, .y = 0, .width = 800, .height = 600, .name = "DP-2"};
  const Args head{"/opt/chrome", "--user-data-dir=" + profile.string(), "--class=pos-cashier", "--new-window"};
  struct Case {
    PlaceWithHyprland hyprland;
    Platform platform;
    Session wayland;
    WindowMode mode;
    Args placement;
  };
  const Args position{"--window-position=-800,0", "--window-size=800,600"};
  const Case cases[] = {
      {PlaceWithHyprland::yes,
       Platform::other,
       Session::wayland,
       WindowMode::fullscreen,
       {"--ozone-platform=wayland", "--ozone-platform-hint=wayland", "--kiosk"}},
      {PlaceWithHyprland::yes,
       Platform::other,
       Session::other,
       WindowMode::maximized,
       {"--ozone-platform=wayland", "--ozone-platform-hint=wayland", "--start-maximized"}},
      {PlaceWithHyprland::no, Platform::other, Session::wayland, WindowMode::fullscreen,
       concat({{"--ozone-platform-hint=auto"}, position, {"--kiosk"}})},
      {PlaceWithHyprland::no, Platform::other, Session::xwayland, WindowMode::fullscreen,
       concat({{"--ozone-platform=x11"}, position, {"--kiosk"}})},
      {PlaceWithHyprland::no, Platform::other, Session::other, WindowMode::maximized,
       concat({position, {"--start-maximized"}})},
      {PlaceWithHyprland::no, Platform::windows, Session::wayland, WindowMode::maximized,
       concat({position, {"--start-maximized"}})},
      {PlaceWithHyprland::no, Platform::windows, Session::xwayland, WindowMode::maximized,
       concat({position, {"--start-maximized"}})},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "data");
    EXPECT_EQ(window_launch_args("/opt/chrome", "https://pos.example/x?a=1&b", profile, "cashier", left, c.mode,
                                 c.hyprland, c.platform, c.wayland),
              concat({head, QUIET, c.placement, {"--", "https://pos.example/x?a=1&b"}}))
        << text_of(c.mode) << " hyprland=" << (c.hyprland == PlaceWithHyprland::yes);
    EXPECT_TRUE(fs::is_directory(profile));
  }
}

TEST(tab_launch_args, WaylandOnlyOutsideWindows) {
  TempDir dir;
  const fs::path profile = dir / "p" / "shared";
  const Args head{"/opt/chrome", "--user-data-dir=" + profile.string()};
  const Args ozone{"--ozone-platform=wayland", "--ozone-platform-hint=wayland"};
  EXPECT_EQ(tab_launch_args("/opt/chrome", "https://t", profile, Platform::other, Session::wayland),
            concat({head, QUIET, ozone, {"--", "https://t"}}));
  EXPECT_EQ(tab_launch_args("/opt/chrome", "https://t", profile, Platform::other, Session::xwayland),
            concat({head, QUIET, {"--ozone-platform=x11"}, {"--", "https://t"}}));
  EXPECT_EQ(tab_launch_args("/opt/chrome", "https://t", profile, Platform::other, Session::other),
            concat({head, QUIET, {"--", "https://t"}}));
  EXPECT_EQ(tab_launch_args("/opt/chrome", "https://t", profile, Platform::windows, Session::wayland),
            concat({head, QUIET, {"--", "https://t"}}));
  // After the switch terminator nothing is a switch, on Windows "/..." included.
  EXPECT_EQ(tab_launch_args("/opt/chrome", "/renderer-cmd-prefix=x", profile, Platform::windows, Session::wayland),
            concat({head, QUIET, {"--", "/renderer-cmd-prefix=x"}}));
  EXPECT_EQ(tab_launch_args("/opt/chrome", "--renderer-cmd-prefix=x", profile, Platform::other, Session::other),
            concat({head, QUIET, {"--", "--renderer-cmd-prefix=x"}}));
  EXPECT_TRUE(fs::is_directory(profile));
}

// The parent's process id from /proc, 0 when the process is gone; and whether it is a zombie.
long parent_of(long pid, bool* zombie = nullptr) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return 0;
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string state;
  long parent = 0;
  fields >> state >> parent;
  if (zombie) *zombie = state == "Z";
  return parent;
}

using Start = tavelo::testing::BrowserStart;
using tavelo::testing::start_of;

// Whether every fake browser that this process started and has not collected yet has recorded its
// start (browsers start on their own time, a loaded machine's later than an idle one's).
bool every_start_recorded(const fs::path& state) {
  std::set<long> recorded;
  for (const Start& s : tavelo::testing::recorded_starts(state)) recorded.insert(s.pid);
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    if (recorded.count(pid) || parent_of(pid) != ::getpid()) continue;
    std::ifstream cmdline(it->path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (command.find("google-chrome-stable") != std::string::npos) return false;
  }
  return true;
}

void wait_until_recorded(const fs::path& state) {
  for (int i = 0; i < 400 && !every_start_recorded(state); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A machine with the fake browser installed as Chrome, a throw-away home and data root, no
// Hyprland, and a clock that moves only by the pauses, which it records. The monitors come from the
// desktop's monitor list.
class Launch : public ::testing::Test {
 protected:
  Launch()
      : state_("FAKE_BROWSER_STATE", browser_state.path().string()),
        signature_("HYPRLAND_INSTANCE_SIGNATURE", std::nullopt) {
    ctx.env = {{"HOME", home.path().string()},
               {"XDG_DATA_HOME", (home / "data").string()},
               {"PATH", bin.path().string() + ":" + std::getenv("PATH")}};
    // No desktop to place windows on, whatever display the tests may have been given.
    ctx.open_desktop = [] { return nullptr; };
    ctx.clock = clock.clock();
    set_monitors({{.index = 0, .width = 1280, .height = 800, .name = "LEFT", .is_primary = true},
                  {.index = 1, .x = 1280, .width = 1024, .height = 768, .name = "RIGHT"}});
  }
  ~Launch() override {
    // The fake browsers still waiting out their lifetime are ended, so none outlives its folders; a
    // process id that is no longer our child may belong to someone else by now.
    for (const Start& s : tavelo::testing::recorded_starts(browser_state.path()))
      if (parent_of(s.pid) == ::getpid()) ::kill(static_cast<pid_t>(s.pid), SIGTERM);
  }

  void SetUp() override {
    // Without the fake, the search would go on to a real browser in the system's folders.
    const std::string fakes = tavelo::testing::harness_env("TAVELO_TEST_FAKES");
    if (fakes.empty()) GTEST_FAIL();
    fs::create_symlink(fs::path(fakes) / "browser", browser_path());
  }

  fs::path browser_path() const { return bin / "google-chrome-stable"; }
  fs::path profile() const { return home / "data" / std::string(APP_NAME) / "profiles" / "shared"; }

  void set_monitors(std::vector<monitors::Monitor> list) {
    ctx.desktop_monitors = [list] { return list; };
  }
  void set_browser(std::string_view file, std::string_view content) const {
    tavelo::testing::write_file(browser_state / file, content);
  }

  // The starts recorded so far, once at least `expected` are there (browsers start on their own time).
  std::vector<Start> starts(std::size_t expected = 0) const {
    return tavelo::testing::wait_for_starts(browser_state.path(), expected);
  }
  // The pauses so far, in seconds.
  const std::vector<double>& sleeps() const { return clock.sleeps(); }
  // The same without the polls of the watches of the browsers.
  std::vector<double> pauses() const {
    std::vector<double> out;
    for (const double s : sleeps())
      if (s != BROWSER_POLL_SECONDS) out.push_back(s);
    return out;
  }

  static AppConfig config(std::vector<ScreenConfig> screens, double delay = 0.0) {
    return AppConfig{.browser = "chrome", .open_delay_seconds = delay, .screens = std::move(screens)};
  }

  TempDir home;
  TempDir bin;
  TempDir browser_state;
  tavelo::testing::ManualClock clock;
  LaunchContext ctx;
  LogCapture log;

 private:
  ScopedEnv state_, signature_;
};

// The launches that start fake browsers (a program each) take their time: they run in the slow tier.
class LaunchSlow : public Launch {};

TEST_F(LaunchSlow, launch_screens_OpensEveryEnabledScreenInOrder) {
  launch_screens(ctx, config({{.name = " Cashier ", .url = " https://pos/cashier ", .monitor = 0},
                              {.name = "Off", .url = "https://pos/off", .monitor = 1, .enabled = false},
                              {.name = "cashier!", .url = "https://pos/report", .monitor = 0, .open_as = "tab"},
                              {.name = "Customer",
                               .url = "https://pos/customer",
                               .monitor = 1,
                               .window_mode = "maximized",
                               .open_as = "sideways"}},
                             0.4));

  const std::vector<Start> s = starts(3);
  ASSERT_EQ(s.size(), 3u);
  const Start& cashier = start_of(s, "https://pos/cashier");
  const Start& report = start_of(s, "https://pos/report");
  const Start& customer = start_of(s, "https://pos/customer");
  // With a maximized screen in the launch, a full-screen screen is an app window, not a kiosk.
  EXPECT_EQ(cashier.args, concat({{"--user-data-dir=" + profile().string(), "--class=pos-cashier", "--new-window"},
                                  QUIET,
                                  {"--window-position=0,0", "--window-size=1280,800", "--app=https://pos/cashier"}}));
  EXPECT_EQ(report.args, concat({{"--user-data-dir=" + profile().string()}, QUIET, {"--", "https://pos/report"}}));
  EXPECT_EQ(customer.value_of("--class="), "pos-customer");
  EXPECT_EQ(customer.value_of("--window-position="), "1280,0");
  EXPECT_EQ(customer.args.end()[-3], "--start-maximized");

  // One pause before every enabled screen but the first; the disabled one adds none.
  EXPECT_THAT(pauses(), ElementsAre(0.4, 0.4));
  EXPECT_THAT(log.lines(), ElementsAreArray(std::vector<std::string>{
                               "INFO Launching 3 screen(s) (Cashier, cashier!, Customer) with chrome (" +
                                   browser_path().string() + "); delay between screens=0.40s",
                               "INFO Created shared browser profile at " + profile().string(),
                               "INFO Launching screen cashier as window (shared profile)",
                               "INFO Started cashier (pid=" + std::to_string(cashier.pid) + ")",
                               "INFO Launching screen cashier-2 as tab (shared profile)",
                               "INFO Opened tab cashier-2 (pid=" + std::to_string(report.pid) + " parent=?)",
                               "INFO Launching screen customer as window (shared profile)",
                               "INFO Started customer (pid=" + std::to_string(customer.pid) + ")",
                               "INFO All screens launched",
                           }));
}

TEST_F(LaunchSlow, launch_screens_MakesRolesUniqueAndHonoursThePause) {
  struct Case {
    std::vector<std::string> names;
    double delay;
    std::vector<std::string> roles;
    std::vector<double> sleeps;
    const char* delay_text;
  };
  const Case cases[] = {
      {{"A", "a!", "a-2"}, 0.0, {"a", "a-2", "a-2-2"}, {}, "0.00"},
      {{"x", "X?", "x.", "?"}, 2.5, {"x", "x-2", "x-3", "screen"}, {2.5, 2.5, 2.5}, "2.50"},
      {{"one", "two"}, std::nan(""), {"one", "two"}, {}, "0.00"},
  };
  for (const Case& c : cases) {
    fs::remove(browser_state / "launches.jsonl");
    clock = tavelo::testing::ManualClock();
    ctx.clock = clock.clock();
    std::vector<ScreenConfig> screens;
    for (const std::string& name : c.names) screens.push_back({.name = name, .url = "https://pos/" + name});
    launch_screens(ctx, config(screens, c.delay));
    const std::vector<Start> started = starts(c.names.size());
    std::vector<std::string> roles;
    for (const std::string& name : c.names)
      roles.push_back(start_of(started, "https://pos/" + name).value_of("--class=pos-"));
    EXPECT_EQ(roles, c.roles);
    EXPECT_EQ(pauses(), c.sleeps);
    std::string start_line;
    for (const std::string& line : log.lines())
      if (line.find("delay between screens=") != std::string::npos) start_line = line;
    EXPECT_THAT(start_line, ::testing::EndsWith(std::string("delay between screens=") + c.delay_text + "s"));
  }
}

TEST_F(Launch, launch_screens_FailsBeforeStartingAnything) {
  AppConfig invalid = config({{.name = "", .url = "https://pos/a"}, {.name = "b", .url = " ", .monitor = -1}});
  EXPECT_EQ(error_of([&] { launch_screens(ctx, invalid); }),
            "Screen 1: name is required.\nb: URL is required.\nb: monitor must be 0 or greater.");

  AppConfig brave = config({{.name = "a", .url = "https://pos/a"}});
  brave.browser = "brave";
  ctx.env["PATH"] = bin.path().string();
  try {
    launch_screens(ctx, brave);
    ADD_FAILURE() << "no error";
  } catch (const BrowserNotFoundError& e) {
    EXPECT_STREQ(e.what(),
                 "Brave was not found. On Arch/Omarchy install `brave-bin` from the AUR (`omarchy pkg aur "
                 "add brave-bin`).");
  }
  EXPECT_THAT(starts(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(LaunchSlow, launch_screens_StopsAtTheFirstFailingScreen) {
  // The monitor list shrinks between the first and the second screen.
  int asked = 0;
  ctx.desktop_monitors = [&asked] {
    std::vector<monitors::Monitor> list{{.width = 800, .height = 600}};
    if (++asked == 1) list.push_back({.x = 800, .width = 800, .height = 600});
    return list;
  };
  const AppConfig two = config({{.name = "cashier", .url = "https://pos/a", .monitor = 1},
                                {.name = "customer", .url = "https://pos/b", .monitor = 1},
                                {.name = "third", .url = "https://pos/c", .monitor = 0}});
  EXPECT_EQ(error_of([&] { launch_screens(ctx, two); }),
            "Customer monitor 1 is not available (1 monitor(s) detected).");
  EXPECT_EQ(starts(1).size(), 1u);
  EXPECT_FALSE(log.contains("INFO All screens launched"));

  // The monitor source's own error, and a profile folder that cannot be created, end the launch too.
  ctx.desktop_monitors = []() -> std::vector<monitors::Monitor> { throw std::runtime_error("No screens."); };
  EXPECT_EQ(error_of([&] { launch_screens(ctx, two); }), "No screens.");
  set_monitors({{.width = 800, .height = 600}});
  tavelo::testing::write_file(home / "blocked", "");
  ctx.env["XDG_DATA_HOME"] = (home / "blocked").string();
  EXPECT_THAT(error_of([&] { launch_screens(ctx, config({{.name = "a", .url = "https://pos/a"}})); }),
              HasSubstr("Not a directory"));
  EXPECT_EQ(starts().size(), 1u);
}

// Under Hyprland: the fake hyprctl reports two monitors, and the fake browser's windows appear in its
// client list after a short delay.
class HyprlandLaunchSlow : public Launch {
 protected:
  HyprlandLaunchSlow() {
    hypr.set("version.txt", "Hyprland 0.54.2 built from branch main\n");
    hypr.set("monitors.json", R"([{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "focused": true},
                                  {"name": "HDMI-A-1", "x": 1920, "y": 0, "width": 1280, "height": 1024}])");
    hypr.set("clients.json", R"([{"address": "0xold", "pid": 1, "class": "other"}])");
    // The waits for a window poll the fake on a clock of their own, so that a wait that gives up
    // costs its polls, not its 12 seconds.
    ctx.hyprctl = hypr.hyprctl();
    ctx.hyprctl.clock = wait_clock.clock();
  }

  // The dispatch texts, and the index of the call that sent each.
  std::vector<std::pair<std::size_t, std::string>> dispatches() const {
    std::vector<std::pair<std::size_t, std::string>> out;
    const auto calls = hypr.calls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].size() == 2 && (calls[i][0] == "dispatch" || calls[i][0] == "eval"))
        out.emplace_back(i, calls[i][0] + " " + calls[i][1]);
    return out;
  }
  std::vector<std::string> dispatch_texts() const {
    std::vector<std::string> out;
    for (auto& [index, text] : dispatches()) out.push_back(text);
    return out;
  }
  static std::string address_of(const Start& s) {
    std::ostringstream hex;
    hex << "0xfb" << std::hex << s.pid;
    return hex.str();
  }

  FakeHyprctl hypr;
  tavelo::testing::ManualClock wait_clock;
};

TEST_F(HyprlandLaunchSlow, launch_screens_PlacesWindowsAndFocusesTheParentOfATab) {
  launch_screens(ctx, config({{.name = "cashier", .url = "https://pos/a", .monitor = 0},
                              {.name = "menu", .url = "https://pos/m", .monitor = 0, .window_mode = "maximized"},
                              {.name = "report", .url = "https://pos/r", .monitor = 0, .open_as = "tab"}}));
  const std::vector<Start> s = starts(3);
  ASSERT_EQ(s.size(), 3u);
  const Start& cashier = start_of(s, "https://pos/a");
  const Start& menu = start_of(s, "https://pos/m");
  const Start& report = start_of(s, "https://pos/r");
  EXPECT_EQ(cashier.args,
            concat({{"--user-data-dir=" + profile().string(), "--class=pos-cashier", "--new-window"},
                    QUIET,
                    {"--ozone-platform=wayland", "--ozone-platform-hint=wayland", "--app=https://pos/a"}}));

  // Focus the monitor, start, place the new window twice; again for the second window; then focus
  // the window opened last on the monitor and start the tab. Each window gets its state once: the
  // app window full screen (the client told so), the other one maximized.
  const auto d = dispatches();
  const std::string focus_monitor = "dispatch " + hyprland::focus_monitor_text("DP-1", hyprland::Dispatch::classic);
  std::vector<std::size_t> monitor_focus;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (d[i].second == focus_monitor) monitor_focus.push_back(i);
  ASSERT_THAT(monitor_focus, ElementsAre(0, ::testing::_));
  const std::string focus_parent =
      "dispatch " + hyprland::focus_window_text("address:" + address_of(menu), hyprland::Dispatch::classic);
  ASSERT_EQ(d.back().second, focus_parent);
  auto placements = [&](std::size_t from, std::size_t to) {
    std::vector<std::string> texts;
    for (std::size_t i = from + 1; i < to; ++i) texts.push_back(d[i].second);
    return texts;
  };
  for (auto [texts, start, maximized] : {std::tuple{placements(0, monitor_focus[1]), &cashier, false},
                                         std::tuple{placements(monitor_focus[1], d.size() - 1), &menu, true}}) {
    const std::string selector = "address:" + address_of(*start);
    const std::string focus = "dispatch " + hyprland::focus_window_text(selector, hyprland::Dispatch::classic);
    const std::string move = "dispatch " + hyprland::move_text(selector, "DP-1", hyprland::Dispatch::classic);
    const std::string state =
        "dispatch " + hyprland::window_mode_text(selector, maximized ? WindowMode::maximized : WindowMode::fullscreen,
                                                 hyprland::Dispatch::classic);
    EXPECT_EQ(texts, (Args{focus, move, state, focus, move}));
  }
  // Each browser starts only after its monitor (or its parent window) has been focused.
  EXPECT_GT(cashier.hyprctl_calls, d[0].first);
  EXPECT_LE(cashier.hyprctl_calls, d[1].first);
  EXPECT_GT(report.hyprctl_calls, d.back().first);
  EXPECT_THAT(sleeps(), ElementsAre(0.15, 0.1, 0.15, 0.1, 0.15));
  EXPECT_TRUE(log.contains("INFO Placed cashier (pid=" + std::to_string(cashier.pid) +
                           " address=" + address_of(cashier) + ")"));
  EXPECT_TRUE(
      log.contains("INFO Opened tab report (pid=" + std::to_string(report.pid) + " parent=" + address_of(menu) + ")"));
}

TEST_F(HyprlandLaunchSlow, launch_role_FindsWindowsOfChildProcesses) {
  // The window comes from a child of the started process: with an address it is still the new
  // window, and the log names the window's own process.
  set_browser("browser.window", "child");
  LaunchResult placed = launch_role(ctx, config({}), "cashier", "https://pos/a", 1, WindowMode::fullscreen);
  ASSERT_TRUE(placed.address.has_value());
  EXPECT_THAT(*placed.address, ::testing::StartsWith("0xfb"));
  EXPECT_NE(*placed.address, address_of(starts(1).at(0)));
  EXPECT_THAT(log.lines().back(),
              ::testing::MatchesRegex("INFO Placed cashier \\(pid=[0-9]+ address=0xfb[0-9a-f]+\\)"));
  EXPECT_NE(log.lines().back(),
            "INFO Placed cashier (pid=" + std::to_string(placed.pid) + " address=" + *placed.address + ")");

  // Without an address, only the process ids find it; it is placed by pid and no tab can focus it.
  set_browser("browser.window", "noaddress");
  LaunchResult by_pid = launch_role(ctx, config({}), "menu", "https://pos/m", 1, WindowMode::maximized);
  EXPECT_EQ(by_pid.address, std::nullopt);
  long window_pid = 0;
  ASSERT_EQ(std::sscanf(log.lines().back().c_str(), "INFO Placed menu (pid=%ld address=?)", &window_pid), 1)
      << log.lines().back();
  EXPECT_NE(window_pid, by_pid.pid);
  EXPECT_THAT(dispatch_texts(), Contains(HasSubstr("pid:" + std::to_string(window_pid))));

  const std::size_t before = hypr.calls().size();
  LaunchResult tab =
      launch_role(ctx, config({}), "report", "https://pos/r", 1, WindowMode::fullscreen, OpenAs::tab, by_pid.address);
  EXPECT_EQ(tab.address, std::nullopt);
  EXPECT_EQ(hypr.calls().size(), before + 1);  // the monitor list only: no focusing
  EXPECT_EQ(log.lines().back(), "INFO Opened tab report (pid=" + std::to_string(tab.pid) + " parent=?)");
}

TEST_F(HyprlandLaunchSlow, launch_role_WithoutAMonitorNameStartsWithoutPlacing) {
  hypr.set("monitors.json", R"([{"x": 0, "y": 0, "width": 1920, "height": 1080}])");
  LaunchResult r = launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen);
  EXPECT_EQ(r.address, std::nullopt);
  EXPECT_EQ(starts(1).at(0).value_of("--ozone-platform="), "wayland");
  EXPECT_THAT(dispatch_texts(), IsEmpty());
  for (const Args& call : hypr.calls()) EXPECT_NE(call, (Args{"-j", "clients"}));
  EXPECT_EQ(log.lines().back(), "INFO Started cashier (pid=" + std::to_string(r.pid) + ")");
  EXPECT_THAT(sleeps(), IsEmpty());
}

TEST_F(HyprlandLaunchSlow, launch_role_HyprlandFailuresEndTheScreen) {
  hypr.set("version.txt", "Hyprland 0.55.0 built from branch main\n");
  hypr.set("status.txt", "configProvider: lua\n");
  hypr.set("eval.exit", "1");
  hypr.set("eval.stderr", "no such monitor\n");
  EXPECT_EQ(error_of([&] { launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen); }),
            "no such monitor");
  EXPECT_THAT(starts(), IsEmpty());  // focusing the monitor failed before the start
}

// The waits run on Hyprland's own clock: these take 12 and 24 seconds.
TEST_F(HyprlandLaunchSlow, launch_role_FallsBackToTheWaitByProcessAndGivesUp) {
  // The window turns up under an address known before the start: only the second wait finds it.
  // Three waits run out here, 240 polls, so the compositor answers in this process: the first
  // browser's window is listed under the old address once that browser has started.
  set_browser("browser.1.window", "reuse");
  set_browser("browser.2.window", "never");
  int clients_calls = 0;
  ctx.hyprctl.run = [&](const std::vector<std::string>& args, const process::RunOptions&) {
    process::Result r;
    if (args == std::vector<std::string>{"version"}) r.out = "Hyprland 0.54.2 built from branch main\n";
    if (args == std::vector<std::string>{"-j", "monitors"})
      r.out = R"([{"name": "DP-1", "width": 1920, "height": 1080}, {"name": "HDMI-A-1", "x": 1920, "width": 1280}])";
    if (args == std::vector<std::string>{"-j", "clients"}) {
      // The first call is the list from before the first start; later ones wait for that start.
      const std::vector<Start> started = ++clients_calls == 1 ? std::vector<Start>{} : starts(1);
      r.out = fmt::format(R"([{{"address": "0xold", "pid": {}, "class": "other"}}])",
                          started.empty() ? 1 : started.front().pid);
    }
    return r;
  };
  LaunchResult reused = launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen);
  EXPECT_EQ(reused.address, "0xold");
  EXPECT_EQ(log.lines().back(), "INFO Placed cashier (pid=" + std::to_string(reused.pid) + " address=0xold)");

  const double started = wait_clock.elapsed();
  EXPECT_EQ(error_of([&] { launch_role(ctx, config({}), "customer", "https://pos/c", 1, WindowMode::fullscreen); }),
            "Opened customer in the browser, but Hyprland never showed the window. Check that Chromium is allowed "
            "to run on Wayland.");
  EXPECT_GE(wait_clock.elapsed() - started, 24.0);
  EXPECT_EQ(starts(2).size(), 2u);
}

// A browser that starts on the profile and shows its first window only after both waits (a cold
// start at login) is waited for while it runs and owns the profile, up to a minute from its start;
// one that shows nothing in that minute ends the screen with the sentence. Each hyprctl call takes
// half a second here, as on a busy station.
TEST_F(HyprlandLaunchSlow, launch_role_WaitsLongerForABrowserThatIsStillStarting) {
  set_browser("browser.lifetime", "120");
  set_browser("browser.1.hidden-polls", "45");  // about 0.65 s a poll: shown some 30 s after the start
  set_browser("browser.2.window", "never");
  ctx.hyprctl = tavelo::testing::charging(ctx.hyprctl, wait_clock, 0.5);
  const LaunchResult late = launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::maximized);
  EXPECT_EQ(late.address, address_of(starts(1).at(0)));
  EXPECT_GT(wait_clock.elapsed(), 24.0);
  EXPECT_THAT(log.lines(),
              Contains(::testing::MatchesRegex("INFO The browser of cashier \\(pid=[0-9]+\\) is still starting; "
                                               "waiting up to [0-9]+ s more for its window")));
  EXPECT_EQ(log.lines().back(), fmt::format("INFO Placed cashier (pid={} address={})", late.pid, *late.address));

  // The first browser ends; the next start owns the profile and never shows a window.
  ::kill(static_cast<pid_t>(late.pid), SIGKILL);
  const double started = wait_clock.elapsed();
  EXPECT_EQ(error_of([&] { launch_role(ctx, config({}), "customer", "https://pos/c", 1, WindowMode::fullscreen); }),
            "Opened customer in the browser, but Hyprland never showed the window. Check that Chromium is allowed "
            "to run on Wayland.");
  EXPECT_GE(wait_clock.elapsed() - started, STARTING_BROWSER_WAIT_SECONDS);
  EXPECT_LE(wait_clock.elapsed() - started, STARTING_BROWSER_WAIT_SECONDS + 5);
  for (const Start& s : starts(2)) ::kill(static_cast<pid_t>(s.pid), SIGKILL);
}

TEST_F(LaunchSlow, reap_when_finished_LeavesNoZombiesAndNoOtherChildAlone) {
  set_browser("browser.lifetime", "0");
  launch_screens(
      ctx, config({{.name = "a", .url = "https://pos/a"}, {.name = "b", .url = "https://pos/b", .open_as = "tab"}}));
  // The exit status of other children still reaches their own waiters.
  EXPECT_EQ(process::run({"sh", "-c", "sleep 0.5; exit 3"}).exit_status, 3);

  const std::vector<Start> started = starts(2);
  ASSERT_EQ(started.size(), 2u);
  // Both fake browsers end at once; neither may stay behind as this process's zombie.
  for (const Start& s : started) {
    bool zombie = true;
    for (int i = 0; i < 100 && parent_of(s.pid, &zombie) == ::getpid(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(parent_of(s.pid, &zombie), ::getpid())
        << "process " << s.pid << (zombie ? " is a zombie" : " still runs");
  }
}

// Outside Hyprland, on a desktop that can place windows: a scripted desktop shows one window for
// every window start of the fake browser (as a browser on the shared profile names it) and records
// what is done to the windows.
class DesktopLaunchSlow : public Launch {
 protected:
  struct Events {
    std::vector<std::string> list;
  };

  class ScriptedDesktop : public window_placement::Desktop {
   public:
    ScriptedDesktop(DesktopLaunchSlow& test) : test_(test) {}
    // Each listing waits (in real time) until every browser started so far has recorded its start,
    // since the launch's clock stands still. Every window belongs to the first browser started, the
    // profile's, which every later start hands its window to.
    std::vector<window_placement::WindowInfo> client_windows() override {
      std::vector<window_placement::WindowInfo> windows{{.id = 7, .instance = "xterm", .class_name = "XTerm"}};
      // Another program's window, which shows while the screen's window is awaited.
      if (test_.stranger_appears && listings_++ > 0)
        windows.push_back({.id = 0x50, .instance = "xterm", .class_name = "XTerm", .pid = 1});
      if (!test_.windows_appear) return windows;
      wait_until_recorded(test_.browser_state.path());
      const std::vector<Start> started = window_starts();
      for (std::size_t n = 0; n < started.size(); ++n)
        if (!test_.windowless.count(n))
          windows.push_back({.id = static_cast<window_placement::WindowId>(0x100 + n),
                             .instance = "chromium (" + test_.profile().string() + ")",
                             .class_name = "pos-whatever",
                             .pid = started.front().pid});
      return windows;
    }
    void place(window_placement::WindowId id, const window_placement::Rect& r, WindowMode mode) override {
      test_.events.push_back(
          fmt::format("place 0x{:x} {},{} {}x{} {}", id, r.x, r.y, r.width, r.height, text_of(mode)));
    }
    void activate(window_placement::WindowId id) override {
      test_.events.push_back(fmt::format("activate 0x{:x} after {} starts", id, test_.starts().size()));
    }
    // The next of the test's active windows after a tab, none once they are used up.
    std::optional<window_placement::WindowId> active_window() override {
      if (test_.active_after_tab.empty()) return std::nullopt;
      const window_placement::WindowId active = test_.active_after_tab.front();
      test_.active_after_tab.erase(test_.active_after_tab.begin());
      return active;
    }
    std::optional<std::vector<monitors::Monitor>> monitors() override { return test_.xwayland_monitors; }

   private:
    std::vector<Start> window_starts() const {
      std::vector<Start> out;
      for (const Start& s : test_.starts())
        if (s.value_of("--class=") != "(none)") out.push_back(s);
      return out;
    }

    DesktopLaunchSlow& test_;
    int listings_ = 0;
  };

  DesktopLaunchSlow() {
    ctx.open_desktop = [this] { return std::make_unique<ScriptedDesktop>(*this); };
  }

  bool windows_appear = true;
  bool stranger_appears = false;
  // The window starts (counted from 0) that show no window.
  std::set<std::size_t> windowless;
  // The desktop's own monitor list where it has one (XWayland's), none otherwise.
  std::optional<std::vector<monitors::Monitor>> xwayland_monitors;
  std::vector<std::string> events;
  std::vector<window_placement::WindowId> active_after_tab;
};

TEST_F(DesktopLaunchSlow, launch_screens_PlacesEveryWindowOnItsMonitorAndActivatesTheParentOfATab) {
  launch_screens(ctx,
                 config({{.name = "Customer", .url = "https://pos/customer", .monitor = 1},
                         {.name = "Cashier", .url = "https://pos/cashier", .monitor = 0, .window_mode = "maximized"},
                         {.name = "Report", .url = "https://pos/report", .monitor = 0, .open_as = "tab"}}));
  EXPECT_THAT(events, ElementsAre("place 0x100 1280,0 1024x768 fullscreen", "place 0x101 0,0 1280x800 maximized",
                                  "activate 0x101 after 2 starts"));
  const auto lines = log.lines();
  // Both windows belong to the first browser, which the second start handed its window to.
  const long owner = start_of(starts(3), "https://pos/customer").pid;
  EXPECT_THAT(lines, Contains(fmt::format("INFO Placed customer (pid={} window=0x100)", owner)));
  EXPECT_THAT(lines, Contains(fmt::format("INFO Placed cashier (pid={} window=0x101)", owner)));
  EXPECT_THAT(lines, Contains(::testing::MatchesRegex("INFO Opened tab report \\(pid=[0-9]+ parent=0x101\\)")));
  // The command lines stay as they are: the first window still gets its place from them.
  EXPECT_EQ(start_of(starts(3), "https://pos/customer").value_of("--window-position="), "1280,0");
}

TEST_F(DesktopLaunchSlow, launch_role_LeavesAWindowThatNeverShowsWhereTheBrowserPutsIt) {
  windows_appear = false;
  const LaunchResult result = launch_role(ctx, config({}), "customer", "https://pos/c", 1, WindowMode::fullscreen);
  EXPECT_FALSE(result.address);
  EXPECT_THAT(events, IsEmpty());
  EXPECT_THAT(log.lines(), Contains("INFO Window of customer did not appear; left where the browser put it"));
  EXPECT_THAT(log.lines(), Contains(fmt::format("INFO Started customer (pid={})", result.pid)));
}

// Another program's window that shows while the screen's window is awaited is never placed as the
// screen: only the windows of the started browser's processes and of the profile's browser count.
TEST_F(DesktopLaunchSlow, launch_role_NeverPlacesAnotherProgramsWindow) {
  stranger_appears = true;
  windows_appear = false;
  const LaunchResult alone = launch_role(ctx, config({}), "customer", "https://pos/c", 1, WindowMode::fullscreen);
  EXPECT_FALSE(alone.address);
  EXPECT_THAT(events, IsEmpty());
  EXPECT_THAT(log.lines(), Contains("INFO Window of customer did not appear; left where the browser put it"));

  windows_appear = true;
  const LaunchResult placed = launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen);
  EXPECT_EQ(placed.address, "0x101");
  EXPECT_THAT(events, ElementsAre("place 0x101 0,0 1280x800 fullscreen"));
}

// A Wayland desktop that offers XWayland (the scripted desktop stands for it): every screen's browser
// runs on XWayland, and the windows are placed and the parent of a tab activated as on X11.
TEST_F(DesktopLaunchSlow, launch_screens_PlacesWindowsThroughXWaylandOnAWaylandDesktop) {
  ctx.env["XDG_SESSION_TYPE"] = "wayland";
  launch_screens(ctx,
                 config({{.name = "Customer", .url = "https://pos/customer", .monitor = 1},
                         {.name = "Cashier", .url = "https://pos/cashier", .monitor = 0, .window_mode = "maximized"},
                         {.name = "Report", .url = "https://pos/report", .monitor = 0, .open_as = "tab"}}));
  EXPECT_THAT(events, ElementsAre("place 0x100 1280,0 1024x768 fullscreen", "place 0x101 0,0 1280x800 maximized",
                                  "activate 0x101 after 2 starts"));
  const std::vector<Start> s = starts(3);
  EXPECT_EQ(start_of(s, "https://pos/customer").args,
            concat({{"--user-data-dir=" + profile().string(), "--class=pos-customer", "--new-window"},
                    QUIET,
                    {"--ozone-platform=x11", "--window-position=1280,0", "--window-size=1024,768",
                     "--app=https://pos/customer"}}));
  EXPECT_EQ(
      start_of(s, "https://pos/report").args,
      concat({{"--user-data-dir=" + profile().string()}, QUIET, {"--ozone-platform=x11", "--", "https://pos/report"}}));
  const auto lines = log.lines();
  EXPECT_THAT(lines,
              Contains("INFO Window screens run on XWayland and are placed through X11 on this Wayland desktop"));
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("left to the compositor"))));
}

// XWayland started on demand (as at a GNOME login) opens its display at once and gets its window
// manager a moment later. The config window's list and the launch each wait for it, so both number
// the monitors from XWayland's list, whose order differs from the desktop's own.
TEST_F(DesktopLaunchSlow, launch_screens_NumbersTheMonitorsAsTheConfigWindowWhenXWaylandStartsOnDemand) {
  const char* test_display = std::getenv("TAVELO_TEST_DISPLAY");
  if (!test_display || !*test_display) GTEST_SKIP() << "needs the Xvfb display of scripts/with-test-services.sh";
  ctx.env["XDG_SESSION_TYPE"] = "wayland";
  ctx.env["DISPLAY"] = test_display;
  xwayland_monitors = {{.x = 1280, .width = 1024, .height = 768, .name = "RIGHT", .is_primary = true},
                       {.width = 1280, .height = 800, .name = "LEFT"}};
  int asked = 0;  // how often this program has asked for the desktop
  ctx.open_desktop = [this, &asked]() -> std::unique_ptr<window_placement::Desktop> {
    if (++asked < 4) return nullptr;  // the window manager is ready at the fourth ask
    return std::make_unique<ScriptedDesktop>(*this);
  };
  const std::vector<monitors::Monitor> listed = monitors::list_monitors(ctx);  // the config window's list
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "RIGHT");
  asked = 0;  // the launcher is a program of its own, started before the window manager is ready
  launch_screens(ctx, config({{.name = "Customer", .url = "https://pos/customer", .monitor = 0}}));
  EXPECT_THAT(events, ElementsAre(fmt::format("place 0x100 {},{} {}x{} fullscreen", listed[0].x, listed[0].y,
                                              listed[0].width, listed[0].height)));
  EXPECT_THAT(log.lines(),
              Contains("INFO Window screens run on XWayland and are placed through X11 on this Wayland desktop"));
  EXPECT_LT(clock.elapsed(), 2 * session::XWAYLAND_WAIT_SECONDS);  // polls through the clock, well within the wait
}

// Without XWayland (no desktop opens) the compositor places the windows, as the browser likes.
TEST_F(LaunchSlow, launch_screens_LeavesPlacementToAWaylandCompositorWithoutXWayland) {
  ctx.env["WAYLAND_DISPLAY"] = "wayland-1";
  launch_screens(ctx, config({{.name = "a", .url = "https://pos/a"},
                              {.name = "b", .url = "https://pos/b", .monitor = 1},
                              {.name = "c", .url = "https://pos/c", .monitor = 1, .open_as = "tab"}}));
  const std::vector<Start> s = starts(3);
  EXPECT_EQ(start_of(s, "https://pos/b").value_of("--ozone-platform-hint="), "auto");
  EXPECT_EQ(start_of(s, "https://pos/b").value_of("--ozone-platform="), "(none)");
  EXPECT_EQ(start_of(s, "https://pos/c").value_of("--ozone-platform="), "wayland");
  const auto lines = log.lines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "INFO Window placement is left to the compositor on this Wayland desktop"),
      1);
  EXPECT_THAT(lines, Contains(::testing::StartsWith("INFO Started b (pid=")));
}

// A clock whose time moves only by the pauses, as the manual clock's, but every pause also lets
// 20 ms of real time pass: enough for a fake browser to start and end within a wait of 12 seconds.
Clock polling_clock(const tavelo::testing::ManualClock& manual) {
  Clock clock = manual.clock();
  return {.now = clock.now, .sleep = [sleep = clock.sleep](double seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sleep(seconds);
          }};
}

// A browser that ends while its window is awaited: with a non-zero status the screen fails with the
// status, and what the browser said goes to the log; with 0 it handed its window to the browser that
// runs already, and the wait goes on.
TEST_F(DesktopLaunchSlow, launch_role_FailsWhenTheBrowserQuitsAtOnce) {
  windows_appear = false;
  ctx.clock = polling_clock(clock);
  set_browser("browser.exit", "1");
  set_browser("browser.stderr",
              "[0101/000000.1:ERROR:zygote_host_impl_linux.cc(127)] Running as root without "
              "--no-sandbox is not supported.\n");
  EXPECT_EQ(error_of([&] { launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen); }),
            "cashier: the browser quit at once (exit status 1).");
  const long pid = starts(1).at(0).pid;
  EXPECT_THAT(log.lines(), Contains(fmt::format("ERROR The browser of cashier (pid={}) wrote to standard error: "
                                                "[0101/000000.1:ERROR:zygote_host_impl_linux.cc(127)] Running as "
                                                "root without --no-sandbox is not supported.",
                                                pid)));
  EXPECT_LT(clock.elapsed(), 12.0);

  set_browser("browser.exit", "0");
  const LaunchResult handed = launch_role(ctx, config({}), "customer", "https://pos/c", 1, WindowMode::fullscreen);
  EXPECT_THAT(log.lines(), Contains("INFO Window of customer did not appear; left where the browser put it"));
  EXPECT_NE(handed.pid, 0);
}

// A browser that said a lot before it quit: the log ends with its reason.
TEST_F(DesktopLaunchSlow, launch_role_LogsTheLastWordsOfAChattyBrowser) {
  windows_appear = false;
  ctx.clock = polling_clock(clock);
  std::string chatter;
  for (int i = 0; chatter.size() < (1 << 20); ++i) chatter += fmt::format("[{}:INFO:chatter.cc(1)] line {}\n", i, i);
  set_browser("browser.exit", "1");
  set_browser("browser.stderr", chatter + "[0101/000000.1:FATAL:gpu_init.cc(9)] The reason it quit.\n");
  EXPECT_EQ(error_of([&] { launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen); }),
            "cashier: the browser quit at once (exit status 1).");
  const std::string prefix =
      fmt::format("ERROR The browser of cashier (pid={}) wrote to standard error: ", starts(1).at(0).pid);
  const std::vector<std::string> lines = log.lines();
  const auto said =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  ASSERT_NE(said, lines.end());
  EXPECT_THAT(*said, ::testing::EndsWith("[0101/000000.1:FATAL:gpu_init.cc(9)] The reason it quit."));
  EXPECT_LE(said->size(), prefix.size() + ERROR_TAIL_BYTES);
}

TEST_F(HyprlandLaunchSlow, launch_role_FailsWhenTheBrowserQuitsAtOnce) {
  wait_clock = tavelo::testing::ManualClock();
  ctx.hyprctl.clock = polling_clock(wait_clock);
  set_browser("browser.exit", "134");
  EXPECT_EQ(error_of([&] { launch_role(ctx, config({}), "cashier", "https://pos/a", 0, WindowMode::fullscreen); }),
            "cashier: the browser quit at once (exit status 134).");
  EXPECT_THAT(log.lines(), Contains(fmt::format("ERROR The browser of cashier (pid={}) wrote nothing to standard error",
                                                starts(1).at(0).pid)));
  EXPECT_LT(wait_clock.elapsed(), 12.0);
}

// What the browser wrote last is kept however much came before it, within a bounded ring, and the
// browser never waits on it: a writer that blocked would never end.
TEST(BrowserProcess, KeepsTheLastWordsOfStandardErrorWithinTheBound) {
  struct Case {
    std::string script;
    int status;
    std::string last_line;
  };
  const std::vector<Case> cases{
      // 300 numbered lines of 20 bytes each: 6000 bytes, more than the tail holds.
      {"i=100; while [ $i -lt 400 ]; do printf 'line %03d of output\\n' $i >&2; i=$((i+1)); done; exit 3", 3,
       "line 399 of output"},
      // 1 MiB of chatter without a line break, then the reason.
      {"head -c 1048576 /dev/zero | tr '\\0' x >&2; echo >&2; echo 'FATAL: the reason it quit' >&2; exit 1", 1,
       "FATAL: the reason it quit"},
      // 1 MiB of lines, then the reason without a final line break.
      {"yes 'a chatty line of output' | head -c 1048576 >&2; printf 'FATAL: out of memory' >&2; exit 1", 1,
       "FATAL: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    BrowserProcess browser({"/bin/sh", "-c", c.script});
    std::optional<int> status;
    for (int i = 0; i < 3000 && !(status = browser.exit_status()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(status, c.status);
    const std::string tail = browser.error_tail();
    EXPECT_LE(tail.size(), ERROR_TAIL_BYTES);
    EXPECT_THAT(tail, ::testing::EndsWith(c.last_line));
    EXPECT_LE(browser.error_tail(std::numeric_limits<std::size_t>::max()).size(), ERROR_RING_BYTES);
  }
}

TEST(fullscreen_as_for, AKioskOnlyWhenEveryWindowIsFullScreenAndNoBrowserRuns) {
  const ScreenConfig full{.name = "a", .url = "https://pos/a"};
  const ScreenConfig maximized{.name = "b", .url = "https://pos/b", .window_mode = "maximized"};
  const ScreenConfig maximized_tab{.name = "c", .url = "https://pos/c", .window_mode = "maximized", .open_as = "tab"};
  ScreenConfig maximized_off = maximized;
  maximized_off.enabled = false;
  struct Case {
    std::vector<ScreenConfig> screens;
    bool running;
    FullScreenAs expected;
  };
  const Case cases[] = {
      {{full, full}, false, FullScreenAs::kiosk},
      {{full, maximized_tab, maximized_off}, false, FullScreenAs::kiosk},
      {{full, full}, true, FullScreenAs::app_window},
      {{maximized, full}, false, FullScreenAs::app_window},
      {{full, maximized}, false, FullScreenAs::app_window},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fullscreen_as_for(AppConfig{.browser = "chrome", .screens = c.screens}, c.running), c.expected)
        << c.screens.size() << " screens, running=" << c.running;
}

// The tab's parent must be the active window once the browser has shown the tab: otherwise the tab
// went to another window, and is opened once more after the parent is activated again.
TEST_F(DesktopLaunchSlow, launch_screens_OpensATabAgainWhenItWentToAnotherWindow) {
  struct Case {
    std::vector<window_placement::WindowId> active;  // the active window after each tab start
    std::size_t tab_starts;
    bool warned;
  };
  const Case cases[] = {{{0x101}, 1, false}, {{0x100, 0x101}, 2, false}, {{0x100, 0x100}, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab_starts);
    fs::remove(browser_state / "launches.jsonl");
    fs::remove(browser_state / "browser.count");
    events.clear();
    active_after_tab = c.active;
    LogCapture tab_log;
    launch_screens(ctx,
                   config({{.name = "Customer", .url = "https://pos/customer", .monitor = 1},
                           {.name = "Cashier", .url = "https://pos/cashier", .monitor = 0, .window_mode = "maximized"},
                           {.name = "Report", .url = "https://pos/report", .monitor = 0, .open_as = "tab"}}));
    std::vector<std::string> activations;
    for (const std::string& e : events)
      if (e.starts_with("activate")) activations.push_back(e.substr(0, e.find(" after")));
    EXPECT_EQ(activations, std::vector<std::string>(c.tab_starts, "activate 0x101"));
    std::size_t tab_starts = 0;
    for (const Start& s : starts(2 + c.tab_starts)) tab_starts += s.args.back() == "https://pos/report";
    EXPECT_EQ(tab_starts, c.tab_starts);
    EXPECT_EQ(tab_log.contains("INFO Warning: tab report went to window 0x100, not to 0x101"), c.warned);
    EXPECT_EQ(tab_log.contains("INFO Tab report went to window 0x100, not to 0x101; opening it there again"),
              c.tab_starts == 2);
  }
}

// A clock whose time moves only by the pauses, as the manual clock's; before each pause every
// browser started so far has recorded its start and the second one has ended (however long that
// takes a loaded machine), and 20 ms of real time pass.
Clock settled_clock(const tavelo::testing::ManualClock& manual, const fs::path& state) {
  const Clock clock = manual.clock();
  return {.now = clock.now, .sleep = [sleep = clock.sleep, state](double seconds) {
            wait_until_recorded(state);
            const std::vector<Start> started = tavelo::testing::recorded_starts(state);
            bool zombie = false;
            for (int i = 0;
                 i < 400 && started.size() >= 2 && parent_of(started[1].pid, &zombie) == ::getpid() && !zombie; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sleep(seconds);
          }};
}

// The quit rule on every opener, window and tab alike: the second screen's browser quits at once
// with a non-zero status or by a signal, and the screen fails with the same sentence and log lines
// whatever the desktop; one that ends with 0 at once has handed its start to the browser that runs
// already (the first screen's), and the launch goes on.
TEST_F(DesktopLaunchSlow, launch_screens_FailsAScreenWhoseBrowserQuitsAtOnceOnEveryOpener) {
  enum class Kind { hyprland, placer, x11_unplaced, wayland_unplaced };
  struct End {
    const char* file;  // nullptr: the start hands over to the running browser and ends with 0
    const char* value;
    int status;
  };
  const std::pair<Kind, const char*> kinds[] = {{Kind::hyprland, "hyprland"},
                                                {Kind::placer, "placer"},
                                                {Kind::x11_unplaced, "x11 without a placer"},
                                                {Kind::wayland_unplaced, "wayland without xwayland"}};
  const End ends[] = {{nullptr, nullptr, 0}, {"browser.2.exit", "1", 1}, {"browser.2.signal", "9", 128 + SIGKILL}};
  for (const auto& [kind, kind_name] : kinds)
    for (const char* open_as : {"window", "tab"})
      for (const End& end : ends) {
        SCOPED_TRACE(fmt::format("{} {} status {}", kind_name, open_as, end.status));
        for (const Start& s : starts())
          if (parent_of(s.pid) == ::getpid()) ::kill(static_cast<pid_t>(s.pid), SIGKILL);
        for (const auto& entry : fs::directory_iterator(browser_state.path())) fs::remove_all(entry.path());
        fs::remove_all(home / "data");
        set_browser("browser.lifetime", "10");
        set_browser("browser.delay", "0.1");
        set_browser("browser.2.stderr", "FATAL: the reason it quit\n");
        windowless.clear();
        if (end.file) {
          set_browser(end.file, end.value);
          windowless = {1};
        }
        tavelo::testing::ManualClock manual;
        ctx.clock = settled_clock(manual, browser_state.path());
        ctx.env.erase("WAYLAND_DISPLAY");
        ctx.hyprctl = {};
        ctx.open_desktop = [this] { return std::make_unique<ScriptedDesktop>(*this); };
        std::optional<FakeHyprctl> hypr;
        if (kind == Kind::hyprland) {
          hypr.emplace();
          hypr->set("version.txt", "Hyprland 0.54.2 built from branch main\n");
          hypr->set("monitors.json", R"([{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080},
                                         {"name": "HDMI-A-1", "x": 1920, "y": 0, "width": 1280, "height": 1024}])");
          hypr->set("clients.json", "[]");
          ctx.hyprctl = hypr->hyprctl();
          ctx.hyprctl.clock = ctx.clock;
        }
        if (kind == Kind::x11_unplaced || kind == Kind::wayland_unplaced) ctx.open_desktop = [] { return nullptr; };
        if (kind == Kind::wayland_unplaced) ctx.env["WAYLAND_DISPLAY"] = "wayland-1";
        const bool tab = std::string_view(open_as) == "tab";

        LogCapture case_log;
        const std::string error = error_of([&] {
          launch_screens(
              ctx,
              config(
                  {{.name = "Cashier", .url = "https://pos/cashier", .monitor = 0},
                   {.name = "Customer", .url = "https://pos/customer", .monitor = tab ? 0 : 1, .open_as = open_as}}));
        });
        const long pid = start_of(starts(2), "https://pos/customer").pid;
        if (end.status == 0) {
          EXPECT_EQ(error, "(no error)");
          EXPECT_TRUE(case_log.contains("INFO All screens launched"));
        } else {
          EXPECT_EQ(error, fmt::format("customer: the browser quit at once (exit status {}).", end.status));
          EXPECT_TRUE(case_log.contains(fmt::format(
              "ERROR The browser of customer (pid={}) wrote to standard error: FATAL: the reason it quit", pid)));
          EXPECT_FALSE(case_log.contains("INFO All screens launched"));
        }
      }
}

// The launch lock's bound covers the longest that a screen's opening waits, on whichever opener.
TEST_F(HyprlandLaunchSlow, launch_time_bound_CoversTheLongestWaitOfAScreen) {
  const double one_screen = launch_time_bound(config({{.name = "customer", .url = "https://pos/c"}}));
  EXPECT_GE(one_screen, longest_screen_seconds());
  // A browser that owns the profile and never shows its window: the longest window wait of all.
  set_browser("browser.lifetime", "120");
  set_browser("browser.window", "never");
  ctx.hyprctl.run = [&](const std::vector<std::string>& args, const process::RunOptions&) {
    process::Result r;
    if (args == std::vector<std::string>{"version"}) r.out = "Hyprland 0.54.2 built from branch main\n";
    if (args == std::vector<std::string>{"-j", "monitors"})
      r.out = R"([{"name": "DP-1", "width": 1920, "height": 1080}])";
    if (args == std::vector<std::string>{"-j", "clients"}) r.out = "[]";
    return r;
  };
  ctx.hyprctl.clock = polling_clock(wait_clock);
  EXPECT_THAT(error_of([&] { launch_role(ctx, config({}), "customer", "https://pos/c", 0, WindowMode::fullscreen); }),
              HasSubstr("Hyprland never showed the window"));
  EXPECT_GE(wait_clock.elapsed(), STARTING_BROWSER_WAIT_SECONDS);
  EXPECT_LE(wait_clock.elapsed() + clock.elapsed(), longest_screen_seconds() + 2 * hyprland::POLL_SECONDS);
  for (const Start& s : starts(1)) ::kill(static_cast<pid_t>(s.pid), SIGKILL);
}

}  // namespace
}  // namespace tavelo::browser
