#include "core/hyprland/hyprland.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <thread>

#include "fakes/fake_hyprctl.hpp"
#include "support/test_support.hpp"

namespace tavelo::hyprland {
namespace {

using tavelo::testing::error_of;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::ScopedEnv;
using tavelo::testing::TempDir;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;
using json = nlohmann::json;

const char* const CLASSIC = "Hyprland 0.54.2 built from branch main at commit abc\n";
const char* const LUA = "Hyprland 0.55.0 built from branch main at commit def\n";
const char* const LUA_STATUS = "Hyprland instance: tavelo-test\nconfigProvider: lua\n";

// A compositor that takes Lua: 0.55 with a Lua configuration.
void use_lua(const FakeHyprctl& fake) {
  fake.set("version.txt", LUA);
  fake.set("status.txt", LUA_STATUS);
}

TEST(available, NeedsTheSignatureAndHyprctlOnPath) {
  FakeHyprctl fake;
  EXPECT_TRUE(available());
  {
    ScopedEnv signature("HYPRLAND_INSTANCE_SIGNATURE", "");
    EXPECT_FALSE(available());
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(available());
  EXPECT_TRUE(fake.calls().empty());
}

TEST(version, ParsesTheBanner) {
  struct Case {
    const char* banner;
    const char* exit;
    Version expected;
  };
  const Case cases[] = {
      {"Hyprland 0.55 built from branch main", "0", {0, 55, 0}},
      {"Hyprland 0.54.2 built from branch main", "0", {0, 54, 2}},
      {"Hyprland\t 0.56.1 (tagged)", "0", {0, 56, 1}},
      {"Aquamarine 0.9\nHyprland 1.0.0", "0", {1, 0, 0}},
      {"hyprland 0.55.0", "0", {0, 0, 0}},
      {"Hyprland v0.55.0", "0", {0, 0, 0}},
      {"no version here", "0", {0, 0, 0}},
      {"Hyprland 0.55.0", "1", {0, 0, 0}},
  };
  FakeHyprctl fake;
  fake.set("version.stderr", "warning: noise on standard error\n");
  for (const Case& c : cases) {
    fake.set("version.txt", c.banner);
    fake.set("version.exit", c.exit);
    EXPECT_EQ(version(), c.expected) << c.banner;
  }
  EXPECT_EQ(fake.calls().back(), Args{"version"});
}

TEST(uses_lua_dispatch, NeedsVersion055AndALuaConfiguration) {
  struct Case {
    const char* banner;
    const char* status;
    const char* status_exit;
    bool lua;
  };
  const Case cases[] = {
      {"Hyprland 0.55 built from branch main", LUA_STATUS, "0", true},
      {"Hyprland 1.0.0", "  configProvider:\tlua  \nversion: 1.0.0\n", "0", true},
      {"Hyprland 0.54.9", LUA_STATUS, "0", false},
      {"Hyprland 0.56.1", "configProvider: hyprlang\n", "0", false},
      {"Hyprland 0.56.1", "configProvider: lua\n", "1", false},  // a status that cannot be read
      {"Hyprland 0.56.1", "unknown request\n", "0", false},
      {"Hyprland 0.56.1", "", "0", false},
      {"no version here", LUA_STATUS, "0", false},
  };
  FakeHyprctl fake;
  fake.set("status.stderr", "warning: noise on standard error\n");
  for (const Case& c : cases) {
    fake.set("version.txt", c.banner);
    fake.set("status.txt", c.status);
    fake.set("status.exit", c.status_exit);
    EXPECT_EQ(uses_lua_dispatch(), c.lua) << c.banner << " / " << c.status;
    EXPECT_EQ(config_provider(), c.status_exit == std::string("0") ? parse_config_provider(c.status) : "");
  }
  EXPECT_EQ(parse_config_provider("a: b\nconfigProvider: hyprlang\r\nconfigProvider: lua\n"), "hyprlang");
  EXPECT_EQ(fake.calls().back(), Args{"status"});
}

TEST(version, AMissingHyprctlGivesZeroWhileOtherRequestsFail) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(version(), Version(0, 0, 0));
  EXPECT_FALSE(uses_lua_dispatch());
  EXPECT_THROW(list_clients(), std::system_error);
  EXPECT_THROW(reload(), std::system_error);
  EXPECT_THROW(focus_window(7L), std::system_error);
}

TEST(eval_lua, FailsWithHyprctlsMessageOnANonZeroStatusAndReportsARefusal) {
  struct Case {
    const char* exit;
    const char* out;
    const char* err;
    const char* expected;  // the error, "evaluated" or "refused"
  };
  const Case cases[] = {
      {"0", "error: printed anyway", "and here", "evaluated"},
      {"1", "", "", "hyprctl eval failed"},
      {"1", "  from stdout \n", "", "from stdout"},
      {"1", "from stdout", " from stderr\n", "from stderr"},
      {"1", "from stdout", " \n", "hyprctl eval failed"},
      {"0", "eval is only supported with the lua config manager\n", "", "refused"},
      {"1", "", "Unknown request\n", "refused"},
  };
  FakeHyprctl fake;
  for (const Case& c : cases) {
    fake.set("eval.exit", c.exit);
    fake.set("eval.stdout", c.out);
    fake.set("eval.stderr", c.err);
    std::string outcome;
    const std::string error = error_of([&] { outcome = eval_lua("hl.x()") ? "evaluated" : "refused"; });
    EXPECT_EQ(error == "(no error)" ? outcome : error, c.expected) << c.out << c.err;
  }
  EXPECT_EQ(fake.calls().back(), (Args{"eval", "hl.x()"}));
}

TEST(place_window, ClassicDispatchFocusesTheWindowThenMovesAndSetsItsState) {
  FakeHyprctl fake;
  fake.set("version.txt", CLASSIC);
  fake.set("dispatch.exit", "1");  // classic results are not looked at
  place_window(Client{{"address", "0xa1"}, {"pid", 5}}, "DP-1", "maximized");
  EXPECT_EQ(fake.calls(), (std::vector<Args>{{"version"},
                                             {"dispatch", "focuswindow address:0xa1"},
                                             {"dispatch", "movewindow mon:DP-1"},
                                             {"-j", "clients"},
                                             {"dispatch", "fullscreenstate 1 0 set"}}));
  place_window(Client{{"address", "0xa1"}}, "DP-1", "fullscreen");
  place_window(321L, "Say \"hi\"", "kiosk");
  EXPECT_THAT(fake.commands(), ElementsAre("dispatch focuswindow address:0xa1", "dispatch movewindow mon:DP-1",
                                           "dispatch fullscreenstate 1 0 set",  //
                                           "dispatch focuswindow address:0xa1", "dispatch movewindow mon:DP-1",
                                           "dispatch fullscreenstate 2 2 set",  //
                                           "dispatch focuswindow pid:321", "dispatch movewindow mon:Say \"hi\"",
                                           "dispatch fullscreenstate 2 2 set"));
}

// The state is read after the move, and the state command is left out when the window has it.
TEST(place_window, SendsTheStateOnlyWhenTheWindowIsNotInItAlready) {
  struct Case {
    const char* window;  // the listed window's state members
    const char* mode;
    bool by_pid;  // placed by its process id instead of its client object
    bool sent;
  };
  const Case cases[] = {
      {R"("fullscreen": 1, "fullscreenClient": 0)", "maximized", false, false},
      {R"("fullscreen": 2, "fullscreenClient": 2)", "fullscreen", false, false},
      {R"("fullscreen": 2, "fullscreenClient": 2)", "kiosk", true, false},
      {R"("fullscreen": 2, "fullscreenClient": 2)", "maximized", false, true},
      {R"("fullscreen": 1, "fullscreenClient": 1)", "maximized", false, true},
      {R"("fullscreen": 1, "fullscreenClient": 0)", "fullscreen", true, true},
      {R"("fullscreen": 0, "fullscreenClient": 0)", "fullscreen", false, true},
      {R"("fullscreen": true, "fullscreenMode": 1)", "maximized", false, true},  // older versions
      {R"("fullscreen": "1", "fullscreenClient": 0)", "maximized", false, true},
      {R"("fullscreenClient": 0)", "maximized", false, true},
  };
  for (const bool lua : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lua ? "lua " : "classic ") + c.window + " / " + c.mode);
      FakeHyprctl fake;
      if (lua)
        use_lua(fake);
      else
        fake.set("version.txt", CLASSIC);
      fake.set("monitors.json", R"([{"id": 0, "name": "DP-1"}])");
      fake.set("clients.json",
               std::string(R"([{"address": "0xb2", "pid": 42, "fullscreen": 0, "fullscreenClient": 0},)") +
                   R"({"address": "0xa1", "pid": 7, "monitor": 0, )" + c.window + "}]");
      const WindowRef window = c.by_pid ? WindowRef(7L) : WindowRef(Client{{"address", "0xa1"}, {"pid", 7}});
      place_window(window, "DP-1", c.mode);
      const auto calls = fake.calls();
      const auto read = std::find(calls.begin(), calls.end(), Args{"-j", "clients"});
      ASSERT_NE(read, calls.end());
      EXPECT_EQ(read - calls.begin(), 3);  // right after the move
      const std::string selector = c.by_pid ? "pid:7" : "address:0xa1";
      const std::string state =
          window_mode_text(selector, std::string(c.mode) == "maximized", lua ? Dispatch::lua : Dispatch::classic);
      EXPECT_EQ(fake.commands().back() == (lua ? "eval " : "dispatch ") + state, c.sent);
      EXPECT_EQ(fake.commands().size(), (lua ? 1u : 2u) + (c.sent ? 1 : 0));
    }
  }
  // A window that is not listed gets the state command too.
  FakeHyprctl fake;
  fake.set("version.txt", CLASSIC);
  fake.set("clients.json", R"([{"address": "0xb2", "pid": 42, "fullscreen": 1, "fullscreenClient": 0}])");
  place_window(Client{{"address", "0xa1"}}, "DP-1", "maximized");
  EXPECT_EQ(fake.commands().back(), "dispatch fullscreenstate 1 0 set");
}

TEST(place_window, LuaDispatchEscapesTheMonitorName) {
  FakeHyprctl fake;
  use_lua(fake);
  place_window(Client{{"address", "0xa1"}}, R"(Say "hi" \o/)", "maximized");
  place_window(Client{{"pid", 42}}, "HDMI-A-1");
  EXPECT_EQ(fake.calls().front(), Args{"version"});
  EXPECT_EQ(fake.calls().at(1), Args{"status"});
  EXPECT_THAT(
      fake.commands(),
      ElementsAre(
          R"(eval hl.dispatch(hl.dsp.window.move({  monitor = "Say \"hi\" \\o/", window = "address:0xa1", follow = false})))",
          R"(eval hl.dispatch(hl.dsp.window.fullscreen_state({  internal = 1, client = 0, action = "set", window = "address:0xa1"})))",
          R"(eval hl.dispatch(hl.dsp.window.move({  monitor = "HDMI-A-1", window = "pid:42", follow = false})))",
          R"(eval hl.dispatch(hl.dsp.window.fullscreen({  mode = "fullscreen", action = "set", window = "pid:42"})))"));
}

TEST(place_window, TheFirstLuaFailureStopsTheOperation) {
  FakeHyprctl fake;
  use_lua(fake);
  fake.set("eval.exit", "1");
  fake.set("eval.stderr", "no such monitor\n");
  EXPECT_EQ(error_of([] { place_window(7L, "DP-9"); }), "no such monitor");
  EXPECT_EQ(fake.commands().size(), 1u);
}

TEST(place_window, ARefusedLuaTextIsSentAgainInTheClassicStyle) {
  const std::pair<const char*, const char*> refusals[] = {
      {"0", "eval is only supported with the lua config manager\n"},
      {"1", "unknown request\n"},
  };
  for (const auto& [exit, answer] : refusals) {
    FakeHyprctl fake;
    use_lua(fake);
    fake.set("eval.exit", exit);
    fake.set("eval.stdout", answer);
    place_window(Client{{"address", "0xa1"}}, "DP-1", "maximized");
    EXPECT_THAT(
        fake.commands(),
        ElementsAre(
            R"(eval hl.dispatch(hl.dsp.window.move({  monitor = "DP-1", window = "address:0xa1", follow = false})))",
            "dispatch focuswindow address:0xa1", "dispatch movewindow mon:DP-1", "dispatch fullscreenstate 1 0 set"))
        << answer;
  }
}

TEST(float_and_center, SendsTheOptionalMoveThenFloatAndCentre) {
  FakeHyprctl fake;
  fake.set("version.txt", CLASSIC);
  float_and_center(77);
  float_and_center(77, "DP-2");
  EXPECT_THAT(fake.commands(),
              ElementsAre("dispatch setfloating pid:77", "dispatch focuswindow pid:77", "dispatch centerwindow",
                          "dispatch focuswindow pid:77", "dispatch movewindow mon:DP-2", "dispatch setfloating pid:77",
                          "dispatch centerwindow"));
  FakeHyprctl lua;
  use_lua(lua);
  float_and_center(77, "DP-2");
  EXPECT_THAT(
      lua.commands(),
      ElementsAre(R"(eval hl.dispatch(hl.dsp.window.move({  monitor = "DP-2", window = "pid:77", follow = false})))",
                  R"(eval hl.dispatch(hl.dsp.window.float({  action = "set", window = "pid:77"})))",
                  R"(eval hl.dispatch(hl.dsp.window.center({ window = "pid:77" })))"));
}

TEST(focus_monitor, UsesTheDispatchStyle) {
  FakeHyprctl fake;
  fake.set("version.txt", CLASSIC);
  focus_monitor("DP-\"1\"");
  use_lua(fake);
  focus_monitor("DP-\"1\"");
  EXPECT_THAT(fake.commands(), ElementsAre("dispatch focusmonitor DP-\"1\"",
                                           R"(eval hl.dispatch(hl.dsp.focus({ monitor = "DP-\"1\"" })))"));
  fake.set("eval.exit", "1");
  fake.set("eval.stdout", "");
  EXPECT_EQ(error_of([] { focus_monitor("DP-1"); }), "hyprctl eval failed");
}

TEST(focus_window, UsesTheDispatchStyleAndNeverFails) {
  FakeHyprctl fake;
  fake.set("version.txt", CLASSIC);
  focus_window(std::string("   "));
  EXPECT_TRUE(fake.calls().empty());
  focus_window(std::string(" 0xa1 "));
  focus_window(Client{{"address", ""}, {"pid", 9}});
  use_lua(fake);
  focus_window(12L);
  fake.set("eval.exit", "1");
  EXPECT_NO_THROW(focus_window(std::string("0xb2")));
  fake.set("eval.exit", "0");
  fake.set("eval.stdout", "eval is only supported with the lua config manager");
  focus_window(std::string("0xc3"));
  EXPECT_THAT(fake.commands(), ElementsAre("dispatch focuswindow address:0xa1", "dispatch focuswindow pid:9",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "pid:12" })))",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "address:0xb2" })))",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "address:0xc3" })))",
                                           "dispatch focuswindow address:0xc3"));
}

TEST(_window_selector, PrefersTheTrimmedAddress) {
  const std::pair<WindowRef, std::string> cases[] = {
      {Client{{"address", " 0xa1 "}, {"pid", 3}}, "address:0xa1"},
      {Client{{"address", "  "}, {"pid", 321}}, "pid:321"},
      {Client{{"address", nullptr}, {"pid", 321.9}}, "pid:321"},
      {Client::object(), "pid:0"},
      {55L, "pid:55"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(_window_selector(ref), expected);
}

TEST(parse_monitors, SortsLeavesOutDisabledAndMarksThePrimary) {
  using M = MonitorDescription;
  struct Case {
    const char* json;
    std::vector<M> expected;
  };
  const Case cases[] = {
      // Unfocused, the right one first in the array: sorted by position, the first marked primary.
      {R"([{"name":"R","x":1920,"y":0,"width":1280,"height":1024},
           {"name":"L","x":0,"y":0,"width":1920,"height":1080}])",
       {{0, 0, 1920, 1080, "L", true}, {1920, 0, 1280, 1024, "R", false}}},
      // A disabled monitor is left out even when focused.
      {R"([{"name":"A","x":0,"focused":true,"disabled":true},{"name":"B","x":10,"focused":false}])",
       {{10, 0, 0, 0, "B", true}}},
      {R"([{"name":"A","disabled":1}])", {}},
      {R"([])", {}},
      // Several focused stay marked; ties on x go by y, then by name.
      {R"([{"name":"b","x":5,"y":1,"focused":1},{"name":"a","x":5,"y":1,"focused":"yes"},{"name":"c","x":5,"y":0}])",
       {{5, 0, 0, 0, "c", false}, {5, 1, 0, 0, "a", true}, {5, 1, 0, 0, "b", true}}},
      // Fractions are cut toward zero; missing, null and false members give their empty values.
      {R"([{"x":-10.7,"y":null,"width":"1920","height":1080.9,"name":null,"focused":false},
           "not a monitor", 3, {"x":200,"name":7}])",
       {{-10, 0, 1920, 1080, "", true}, {200, 0, 0, 0, "7", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_monitors(c.json), c.expected) << c.json;
}

// Replies that once crashed the launcher: long runs read in one pass, deep nesting is refused while
// parsing, and an oversized reply is not parsed at all.
TEST(parse_version, LongRunsOfDigitsOrSpacesEndQuickly) {
  const std::string spaces(100000, ' ');
  const std::string digits(20000, '7');
  const std::pair<std::string, Version> cases[] = {
      {"Hyprland" + spaces, {0, 0, 0}},
      {"Hyprland " + digits, {0, 0, 0}},
      {"Hyprland" + spaces + "0." + digits + ".1", {0, INT_MAX, 1}},
      {"Hyprland " + digits + "." + digits, {INT_MAX, INT_MAX, 0}},
      {"Hyprland0.1 Hyprland 0.x Hyprland 0.55." + digits.substr(0, 3), {0, 55, 777}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text.substr(0, 40);
}

TEST(parse_monitors, DeepOrOversizedRepliesAreUnexpectedJSON) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string unexpected = "hyprctl monitors returned unexpected JSON.";
  EXPECT_EQ(error_of([&] { parse_monitors(R"([{"name": )" + nested(100000) + "}]"); }), unexpected);
  EXPECT_EQ(error_of([&] { parse_monitors("[" + std::string(MAX_REPLY_BYTES, ' ') + "]"); }), unexpected);
  EXPECT_EQ(parse_monitors(R"([{"name": )" + nested(60) + "}]").at(0).name, nested(60));
  EXPECT_THAT(parse_clients(R"([{"address": "0x1"}, {"class": )" + nested(100000) + "}]"), ::testing::IsEmpty());
  EXPECT_THAT(parse_clients("[" + std::string(MAX_REPLY_BYTES, ' ') + "]"), ::testing::IsEmpty());
}

TEST(list_monitor_dicts, ReportsFailuresWithHyprctlsText) {
  struct Case {
    const char* exit;
    const char* out;
    const char* err;
    const char* expected;
  };
  const Case cases[] = {
      {"0", "", "", "hyprctl monitors failed"},
      {"0", " \n", "", "hyprctl monitors failed"},
      {"3", "[]", "", "[]"},
      {"3", "[]", " no socket \n", "no socket"},
      {"0", R"({"name":"DP-1"})", "", "hyprctl monitors returned unexpected JSON."},
      {"0", R"([{"x":"left"}])", "", R"(hyprctl reported "left" as "x", which is not a whole number.)"},
  };
  FakeHyprctl fake;
  for (const Case& c : cases) {
    fake.set("monitors.exit", c.exit);
    fake.set("monitors.stdout", c.out);
    fake.set("monitors.stderr", c.err);
    EXPECT_EQ(error_of([] { list_monitor_dicts(); }), c.expected) << c.out;
  }
  fake.set("monitors.stdout", "[{");
  EXPECT_THROW(list_monitor_dicts(), json::parse_error);
  EXPECT_EQ(fake.calls().back(), (Args{"-j", "monitors"}));
}

TEST(list_clients, ToleratesAnyBadAnswer) {
  struct Case {
    const char* exit;
    std::string out;
    std::size_t count;
  };
  const Case cases[] = {
      {"0", R"([{"address":"0x1"}, 5, "x", null, {"pid":2}])", 2},
      {"1", R"([{"address":"0x1"}])", 0},
      {"0", "", 0},
      {"0", "not json", 0},
      {"0", R"({"address":"0x1"})", 0},
      {"0", "[{\"class\":\"\xff\xfe\"}]", 0},
  };
  FakeHyprctl fake;
  for (const Case& c : cases) {
    fake.set("clients.exit", c.exit);
    fake.set("clients.stdout", c.out);
    EXPECT_EQ(list_clients().size(), c.count) << c.out;
  }
  EXPECT_EQ(fake.calls().back(), (Args{"-j", "clients"}));
}

TEST(client_addresses, TrimsAndLeavesOutBlankAddresses) {
  const std::vector<Client> clients{{{"address", " 0x1 "}}, {{"address", ""}},      {{"address", "  "}},
                                    {{"pid", 4}},           {{"address", nullptr}}, {{"address", "0x2"}}};
  EXPECT_EQ(client_addresses(clients), (std::set<std::string>{"0x1", "0x2"}));
  FakeHyprctl fake;
  fake.set("clients.json", R"([{"address":"0x9"}])");
  EXPECT_TRUE(client_addresses(std::vector<Client>{}).empty());  // an empty list is used, not replaced
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_EQ(client_addresses(), std::set<std::string>{"0x9"});
}

TEST(config_errors, ReturnsTheTrimmedOutputWhateverTheStatus) {
  FakeHyprctl fake;
  EXPECT_EQ(config_errors(), "");
  fake.set("configerrors.txt", "  line 3: bad value\n");
  fake.set("configerrors.exit", "1");
  EXPECT_EQ(config_errors(), "line 3: bad value");
  fake.set("reload.exit", "1");
  EXPECT_NO_THROW(reload());
  EXPECT_EQ(fake.calls(), (std::vector<Args>{{"configerrors"}, {"configerrors"}, {"reload"}}));
}

// A pid that no process has, so the process-id set is just that number.
constexpr long GHOST = 2147483000;

TEST(wait_for_window, LastPidMatchAndLastClassMatchWinAndPidBeatsClass) {
  struct Case {
    const char* clients;
    const char* class_name;
    const char* expected_address;
  };
  const Case cases[] = {
      {R"([{"address":"0x1","pid":2147483000},{"address":"0x2","pid":2147483000},{"address":"0x3","pid":1}])", "",
       "0x2"},
      {R"([{"address":"0x1","pid":1,"class":"pos-a"},{"address":"0x2","pid":2147483000}])", "pos-a", "0x2"},
      {R"([{"address":"0x1","pid":2147483000},{"address":"0x2","pid":1,"class":"pos-a"}])", "pos-a", "0x1"},
      {R"([{"address":"0x1","class":"pos-a"},{"address":"0x2","class":"pos-b"},{"address":"0x3","class":"pos-a"}])",
       "pos-a", "0x3"},
      {R"([{"address":"0x1","class":"pos-a "},{"address":"0x2","class":""}])", "pos-a", nullptr},
      {R"([{"address":"0x1","class":""}])", "", nullptr},
  };
  for (const Case& c : cases) {
    FakeHyprctl fake;
    fake.set("clients.json", c.clients);
    std::optional<Client> found = wait_for_window(GHOST, c.class_name, c.expected_address ? 5.0 : 0.2);
    if (c.expected_address) {
      ASSERT_TRUE(found) << c.clients;
      EXPECT_EQ(found->at("address"), c.expected_address);
      EXPECT_EQ(fake.calls().size(), 1u);
    } else {
      EXPECT_FALSE(found) << c.clients;
      EXPECT_GE(fake.calls().size(), 1u);
    }
  }
}

TEST(wait_for_window, PollsUntilTheWindowAppearsAndRunsNothingWithoutTime) {
  FakeHyprctl fake;
  fake.set("clients.json", R"([{"address":"0x7","pid":2147483000}])");
  EXPECT_FALSE(wait_for_window(GHOST, "", 0.0));
  EXPECT_FALSE(wait_for_new_window({}, GHOST, "", -1.0));
  EXPECT_TRUE(fake.calls().empty());

  fake.set("clients.1.json", "[]");
  fake.set("clients.2.json", "not json");
  auto found = wait_for_window(GHOST, "", 10.0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at("address"), "0x7");
  EXPECT_EQ(fake.calls().size(), 3u);
}

// Starts `sh` with a child that has its own child, and returns the ids of all three.
std::vector<long> start_process_tree(const TempDir& dir) {
  const std::string file = (dir / "pids").string();
  const long root = process::spawn(
      {"sh", "-c", "sh -c 'sleep 60 & echo $! >> \"$1\"; wait' sh \"$1\" & echo $! >> \"$1\"; wait", "sh", file});
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    std::vector<long> pids{root};
    for (long p; in >> p;) pids.push_back(p);
    if (pids.size() == 3) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {root};
}

void stop_process_tree(const std::vector<long>& pids) {
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) ::kill(static_cast<pid_t>(*it), SIGKILL);
  ::waitpid(static_cast<pid_t>(pids.front()), nullptr, 0);
}

TEST(_descendant_pids, HoldsTheRootAndEveryDescendant) {
  EXPECT_EQ(_descendant_pids(GHOST), std::set<long>{GHOST});
  TempDir dir;
  const std::vector<long> tree = start_process_tree(dir);
  ASSERT_EQ(tree.size(), 3u);
  const std::set<long> found = _descendant_pids(tree.front());
  stop_process_tree(tree);
  EXPECT_EQ(found, std::set<long>(tree.begin(), tree.end()));
  EXPECT_FALSE(found.count(::getpid()));
}

TEST(wait_for_window, FindsTheWindowOfADescendant) {
  TempDir dir;
  const std::vector<long> tree = start_process_tree(dir);
  ASSERT_EQ(tree.size(), 3u);
  FakeHyprctl fake;
  fake.set("clients.json",
           json::array({{{"address", "0x1"}, {"pid", 1}}, {{"address", "0x2"}, {"pid", tree[2]}}}).dump());
  auto found = wait_for_window(tree.front(), "", 5.0);
  auto fresh = wait_for_new_window({"0x1", "0x2"}, tree.front(), "", 0.3);
  stop_process_tree(tree);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at("address"), "0x2");
  EXPECT_FALSE(fresh);  // the descendant's window was known before
}

TEST(wait_for_new_window, ANewAddressWinsOverThePidSet) {
  struct Case {
    const char* clients;
    std::optional<long> pid;
    const char* expected;  // address, "pid" for the address-less pid match, nullptr for none
  };
  const Case cases[] = {
      {R"([{"address":"0xold","pid":2147483000},{"address":"","pid":2147483000},{"address":"0xnew","pid":1,"class":"x"}])",
       GHOST, "0xnew"},
      {R"([{"address":" 0xold ","pid":2147483000},{"address":"0xnew"},{"address":"0xnewer"}])", GHOST, "0xnew"},
      {R"([{"address":"0xold","pid":2147483000},{"address":"  ","pid":2147483000,"class":"first"},{"pid":2147483000}])",
       GHOST, "pid"},
      {R"([{"address":"0xold","pid":2147483000}])", GHOST, nullptr},
      {R"([{"address":"0xold"},{"address":"","pid":2147483000}])", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    FakeHyprctl fake;
    fake.set("clients.json", c.clients);
    auto found = wait_for_new_window({"0xold"}, c.pid, "pos-cashier", c.expected ? 5.0 : 0.2);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.clients;
    } else if (std::string(c.expected) == "pid") {
      ASSERT_TRUE(found) << c.clients;
      EXPECT_EQ(found->at("class"), "first");
    } else {
      ASSERT_TRUE(found) << c.clients;
      EXPECT_EQ(found->at("address"), c.expected);
    }
  }
}

}  // namespace
}  // namespace tavelo::hyprland
