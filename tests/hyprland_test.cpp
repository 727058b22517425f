/*
 * Checks how the program talks to Hyprland through hyprctl: learning whether the compositor takes
 * classic or Lua dispatch texts, sending those texts, reading the JSON replies, and waiting for a
 * window to show. Two tests start a fake hyprctl program through the real runner; the others that
 * need hyprctl script its answers, call the function under test, then compare the recorded
 * argument lists, run options and pauses. Window operations share one path: ask the version, ask
 * the status if the version does not settle the style, then send the commands. The expected call
 * lists therefore pin the order of requests as well as their text.
 */
#include "core/hyprland/hyprland_detail.hpp"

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
#include <nlohmann/json.hpp>
#include <thread>

#include "core/platform/text.hpp"
#include "fakes/fake_hyprctl.hpp"
#include "fakes/scripted_hyprctl.hpp"
#include "support/test_support.hpp"

namespace tavelo::hyprland {
namespace {

using tavelo::testing::error_of;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::ScopedEnv;
using tavelo::testing::ScriptedHyprctl;
using tavelo::testing::TempDir;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;
using json = nlohmann::json;

// The trailing newline matters to the test of the real runner, which compares the program's output
// with this text unchanged. As the version is below 0.55, the style is settled as classic without
// a status request.
const char* const CLASSIC = "Hyprland 0.54.2 built from branch main at commit abc\n";
// A 0.55 banner alone does not settle the style, because 0.55 and 0.56 can run either kind of
// configuration. It has to go together with a status answer such as LUA_STATUS.
const char* const LUA = "Hyprland 0.55.0 built from branch main at commit def\n";
const char* const LUA_STATUS = "Hyprland instance: tavelo-test\nconfigProvider: lua\n";

// A compositor that takes Lua: 0.55 with a Lua configuration.
void use_lua(const ScriptedHyprctl& fake) {
  // These are standing answers and replace what was set before. The style is asked again for each
  // operation, so a test can call this halfway and the next operation on the same Hyprctl goes out
  // as Lua.
  fake.answer("version", LUA);
  fake.answer("status", LUA_STATUS);
}

// Process ids that no process has, so the process-id set of each is just that number.
constexpr long GHOST_PID = 2147483000;
// Stands for the browser that already runs on the profile. Both numbers lie far above Linux's
// highest process id limit of 4194304, yet below 2147483647, so they still fit a 32-bit pid_t. The
// JSON texts further down spell them out as digits, so a change here has to be made there too.
constexpr long GHOST_OWNER = 2147483001;

// The first client of a reply that lists the given client objects.
Client client(const std::string& object) { return parse_clients("[" + object + "]").at(0); }

// Availability is decided from the environment in the Hyprctl value alone: a non-empty signature
// and a hyprctl found in one of the PATH directories. The last check makes sure that no hyprctl
// run was needed to find out.
TEST(available, NeedsTheSignatureAndHyprctlOnPath) {
  TempDir bin, empty;
  tavelo::testing::write_file(bin / "hyprctl", "#!/bin/sh\n");
  // The file needs its execute bit to count as a program, and writing its text is not relied on to
  // set that.
  std::filesystem::permissions(bin / "hyprctl", std::filesystem::perms::owner_all);
  ScriptedHyprctl fake;
  Hyprctl hyprctl = fake.hyprctl();
  // The directory without hyprctl comes first, so the search has to go on past a PATH entry that
  // does not hold the program.
  hyprctl.env["PATH"] = empty.path().string() + ":" + bin.path().string();
  EXPECT_TRUE(available(hyprctl));
  // Both copies keep the good PATH and differ only in the signature, so a false result can come
  // from nothing else. A blank signature counts the same as one that is not set.
  Hyprctl blank = hyprctl, unset = hyprctl;
  blank.env["HYPRLAND_INSTANCE_SIGNATURE"] = "";
  unset.env.erase("HYPRLAND_INSTANCE_SIGNATURE");
  EXPECT_FALSE(available(blank));
  EXPECT_FALSE(available(unset));
  hyprctl.env["PATH"] = empty.path().string();
  EXPECT_FALSE(available(hyprctl));
  hyprctl.env["PATH"] = "";
  EXPECT_FALSE(available(hyprctl));
  EXPECT_TRUE(fake.calls().empty());
}

// The one test of the real runner: it starts `hyprctl` from PATH with the arguments after the
// program name, and a missing program fails to start.
TEST(system_hyprctl, RunsHyprctlFromPath) {
  // The fake program records its own calls, so the comparison below covers what really arrived on
  // its command line: the two arguments, without the program name.
  FakeHyprctl fake;
  fake.set("version.txt", CLASSIC);
  const Hyprctl hyprctl = system_hyprctl();
  EXPECT_TRUE(available(hyprctl));
  EXPECT_EQ(hyprctl.run({"-j", "version"}, {}).out, CLASSIC);
  EXPECT_EQ(fake.calls(), std::vector<Args>{(Args{"-j", "version"})});
  TempDir empty;
  // A new Hyprctl is made after PATH has changed, so the result does not depend on whether the
  // first one kept the earlier PATH.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_THROW(system_hyprctl().run({"version"}, {}), std::system_error);
}

// The name must be spelled "Hyprland", with white space after it and then a number, a dot and a
// number. A missing third number counts as 0, so "Hyprland 0.55 built" gives 0.55.0. "Hyprland
// v0.55.0" gives 0.0.0 because of the letter, and a good banner with exit status 1 gives 0.0.0 as
// well.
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
  ScriptedHyprctl fake;
  for (const Case& c : cases) {
    // The text on standard error comes with each banner, so a reader that mixed the two streams
    // would be noticed.
    fake.answer("version", c.banner, std::stoi(c.exit), "warning: noise on standard error\n");
    EXPECT_EQ(version(fake.hyprctl()), c.expected) << c.banner;
  }
  // The version is asked without "-j", since the parser works on the plain banner and not on JSON.
  EXPECT_EQ(fake.calls().back(), Args{"version"});
}

// The second member of a DispatchStyle tells whether Hyprland itself settled the style. It decides
// later what a refused Lua text leads to: with true the refusal stands, with false the classic
// texts are tried.
TEST(dispatch_style, ComesFromWhatHyprlandSays) {
  struct Case {
    const char* banner;
    const char* status;  // nullptr: the status is not asked
    const char* status_exit;
    DispatchStyle expected;
  };
  // The third outcome is Lua as a first attempt only: neither the version nor the status gave an
  // answer, so the flag is false.
  const DispatchStyle lua{Dispatch::lua, true}, classic{Dispatch::classic, true}, untold{Dispatch::lua, false};
  const Case cases[] = {
      {"Hyprland 0.55 built from branch main", LUA_STATUS, "0", lua},
      {"Hyprland 0.56.1", "  configProvider:\tlua  \nversion: 0.56.1\n", "0", lua},
      {"Hyprland 0.56.1", "configProvider: hyprlang\n", "0", classic},
      // From 0.57 every configuration is Lua; before 0.55 none is.
      {"Hyprland 0.57.0 built from branch main", nullptr, "0", lua},
      {"Hyprland 1.0.0", nullptr, "0", lua},
      {"Hyprland 0.54.9", nullptr, "0", classic},
      // Without a version, the status alone tells.
      {"no version here", LUA_STATUS, "0", lua},
      {"no version here", "configProvider: hyprlang\n", "0", classic},
      // Nothing said: Lua first, classic after a refusal.
      {"Hyprland 0.56.1", "configProvider: lua\n", "1", untold},
      {"Hyprland 0.56.1", "unknown request\n", "0", untold},
      {"no version here", "", "0", untold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.banner) + " / " + (c.status ? c.status : "(not asked)"));
    ScriptedHyprctl fake;
    fake.answer("version", c.banner);
    // Where no status request is expected, the fake would still answer "lua" to one. For 0.54.9 a
    // needless request could thus turn the result to Lua, and for 0.57.0, where the style would be
    // the same, the number of calls gives it away.
    fake.answer("status", c.status ? c.status : LUA_STATUS, std::stoi(c.status_exit),
                "warning: noise on standard error\n");
    EXPECT_EQ(dispatch_style(fake.hyprctl()), c.expected);
    EXPECT_EQ(uses_lua_dispatch(fake.hyprctl()), c.expected.style == Dispatch::lua);
    // Two functions were called above and nothing is remembered between them. With a status
    // request that makes 2 x 2 = 4 runs, and without one 2 x 1 = 2.
    EXPECT_EQ(fake.calls().size(), c.status ? 4u : 2u);
  }
  // The first configProvider line wins over a later one, and the carriage return at its end is not
  // part of the value.
  EXPECT_EQ(parse_config_provider("a: b\nconfigProvider: hyprlang\r\nconfigProvider: lua\n"), "hyprlang");
  ScriptedHyprctl fake;
  // A failed status request gives an empty provider even though its text names one, which is why
  // the same answer leads to an untold style in the table above.
  fake.answer("status", "configProvider: lua\n", 1);
  EXPECT_EQ(config_provider(fake.hyprctl()), "");
}

// A compositor too busy to answer makes hyprctl say so with exit status 6: the request is asked
// again, a pause apart, a bounded number of times, before its answer counts.
TEST(dispatch_style, AsksAgainWhenHyprlandDidNotAnswerInTime) {
  const std::string busy = std::string(IPC_TIMEOUT_TEXT) + "\n";
  {
    ScriptedHyprctl fake;
    // One-time answers are used up in order before the standing one. The busy text comes once on
    // standard output and once on standard error, and either place must count as "not answered in
    // time".
    fake.answer_once("version", busy, IPC_TIMEOUT_STATUS);
    fake.answer_once("version", "", IPC_TIMEOUT_STATUS, busy);
    fake.answer("version", "Hyprland 0.57.0 built from branch main\n");
    EXPECT_EQ(dispatch_style(fake.hyprctl()), (DispatchStyle{Dispatch::lua, true}));
    EXPECT_EQ(fake.calls(), (std::vector<Args>{{"version"}, {"version"}, {"version"}}));
    // Three tries need two pauses: one after each busy answer and none after the good one.
    EXPECT_THAT(fake.clock().sleeps(), ElementsAre(IPC_RETRY_SECONDS, IPC_RETRY_SECONDS));
  }
  {
    // The version never comes; the status says Lua after one more try.
    ScriptedHyprctl fake;
    // The version uses up its IPC_ATTEMPTS tries and counts as unknown, so the status is asked.
    // Its one busy answer and the good one after it are the two extra calls in the sum below.
    fake.answer("version", busy, IPC_TIMEOUT_STATUS);
    fake.answer_once("status", busy, IPC_TIMEOUT_STATUS);
    fake.answer("status", LUA_STATUS);
    EXPECT_EQ(dispatch_style(fake.hyprctl()), (DispatchStyle{Dispatch::lua, true}));
    EXPECT_EQ(fake.calls().size(), IPC_ATTEMPTS + 2u);
  }
  {
    // Other answers with status 6, and classic dispatches, are not asked again.
    ScriptedHyprctl fake;
    // Exit status 6 alone does not mean busy; the text has to say so too. The version therefore
    // counts as unreadable after one try, the status gives the classic style, and the busy answer
    // to the dispatch is left as it is, because the results of classic dispatches are not judged.
    fake.answer("version", "Couldn't read (6)\n", IPC_TIMEOUT_STATUS);
    fake.answer("status", "configProvider: hyprlang\n");
    fake.answer("dispatch", busy, IPC_TIMEOUT_STATUS);
    focus_monitor(fake.hyprctl(), "DP-1");
    EXPECT_EQ(fake.calls(), (std::vector<Args>{{"version"}, {"status"}, {"dispatch", "focusmonitor DP-1"}}));
    EXPECT_THAT(fake.clock().sleeps(), ::testing::IsEmpty());
  }
  {
    // A window list, and a Lua text, are asked again; the last answer counts.
    ScriptedHyprctl fake;
    use_lua(fake);
    // When the tries run out, the last busy answer is judged like any other failed answer. For the
    // window list that means an empty list, while for a Lua text it means an error with hyprctl's
    // message, here the busy text without its newline.
    fake.answer("clients", busy, IPC_TIMEOUT_STATUS);
    EXPECT_THAT(list_clients(fake.hyprctl()), ::testing::IsEmpty());
    fake.answer("eval", busy, IPC_TIMEOUT_STATUS);
    EXPECT_EQ(error_of([&] { focus_monitor(fake.hyprctl(), "DP-1"); }), IPC_TIMEOUT_TEXT);
    std::size_t clients = 0, evals = 0;
    for (const Args& call : fake.calls()) {
      // Each comparison adds 1 or 0. Version and status requests lie among the recorded calls, so
      // the two kinds are counted apart instead of comparing the whole list.
      clients += call == Args{"-j", "clients"};
      evals += call.at(0) == "eval";
    }
    EXPECT_EQ(clients, static_cast<std::size_t>(IPC_ATTEMPTS));
    EXPECT_EQ(evals, static_cast<std::size_t>(IPC_ATTEMPTS));
  }
}

// Every hyprctl run has a deadline and a limit on what is read; a run past either fails the request
// with one sentence, whichever request it was (also those whose answers are otherwise never judged).
TEST(request, EveryRunIsBoundedInTimeAndOutput) {
  ScriptedHyprctl fake;
  fake.answer("version", CLASSIC);
  fake.answer("monitors", "[]");
  const Hyprctl hyprctl = fake.hyprctl();
  // Together these four operations cover dispatches, the window list, the monitor list and the
  // plain-text requests. With the classic version set above, no status request takes part here;
  // the slow cases below cover that one.
  place_window(hyprctl, Client{.address = "0xa1"}, "DP-1");
  float_and_center(hyprctl, 7, "DP-1");
  list_monitors(hyprctl);
  config_errors(hyprctl);
  ASSERT_EQ(fake.options().size(), fake.calls().size());
  for (const process::RunOptions& options : fake.options()) {
    EXPECT_EQ(options.timeout_seconds, HYPRCTL_TIMEOUT_SECONDS);
    EXPECT_EQ(options.max_output_bytes, MAX_REPLY_BYTES);
  }

  const std::string late = "hyprctl did not finish within 10 seconds and was stopped.";
  const std::string flood = "hyprctl wrote more than 4 MB and was stopped.";
  // Each pair holds what goes wrong and the operation that meets it. The times lie above the
  // 10-second limit, 10.5 being the closest. The last case shows that both streams count together:
  // MAX_REPLY_BYTES on standard output still fits, and the one "x" on standard error takes it
  // over. Note that focus_window fails here, although it ignores an ordinary failed answer.
  const std::pair<std::function<void(const ScriptedHyprctl&)>, std::function<void(const Hyprctl&)>> cases[] = {
      {[](auto& f) { f.slow("version", 11); }, [](auto& h) { focus_monitor(h, "DP-1"); }},
      {[](auto& f) { f.slow("status", 60); }, [](auto& h) { focus_window(h, 7L); }},
      {[](auto& f) { f.slow("clients", 10.5); }, [](auto& h) { wait_for_new_window(h, {}, GHOST_PID); }},
      {[](auto& f) { f.slow("dispatch", 30); }, [](auto& h) { focus_window(h, 7L); }},
      {[](auto& f) { f.slow("reload", 30); }, [](auto& h) { reload(h); }},
      {[](auto& f) { f.answer("clients", std::string(MAX_REPLY_BYTES + 1, ' ')); }, [](auto& h) { list_clients(h); }},
      {[](auto& f) { f.answer("monitors", std::string(MAX_REPLY_BYTES, ' '), 1, "x"); },
       [](auto& h) { list_monitors(h); }},
  };
  for (const auto& [setup, act] : cases) {
    ScriptedHyprctl slow;
    // A 0.56 version makes the status request necessary, so the slow status is really met, and
    // hyprlang leads on to the slow dispatch. The case's own setup has to come after these two
    // answers, as it may replace one of them.
    slow.answer("version", "Hyprland 0.56.1");
    slow.answer("status", "configProvider: hyprlang\n");
    setup(slow);
    const std::string error = error_of([&] { act(slow.hyprctl()); });
    EXPECT_TRUE(error == late || error == flood) << error;
    // A run that was stopped ends the whole operation. A second try of the same slow request would
    // take the clock past 10 seconds.
    EXPECT_LE(slow.clock().elapsed(), 10.0);
  }
}

// The real runner with the fake hyprctl program: one that never ends and one that never stops
// writing are both ended. The hung one gets a shorter deadline than the program's, to keep the
// test quick; the flooding one a long one, so that a busy machine cannot end it by time first.
TEST(request, AHungOrFloodingHyprctlIsEnded) {
  FakeHyprctl fake;
  Hyprctl hyprctl = system_hyprctl();
  // The real runner is copied out first and captured by value. A wrapper that called hyprctl.run
  // instead would call itself, because the wrapper is what is stored there next.
  const auto run = hyprctl.run;
  double deadline = 0.5;
  // The deadline is captured by reference, so the change from 0.5 to 120 further down reaches the
  // wrapper that is already in place. Before it is replaced, the wrapper checks that the request
  // brought its normal limit.
  hyprctl.run = [run, &deadline](const Args& args, process::RunOptions options) {
    EXPECT_EQ(options.timeout_seconds, HYPRCTL_TIMEOUT_SECONDS);
    options.timeout_seconds = deadline;
    return run(args, options);
  };
  // The program would take 600 seconds to answer, so an error after half a second can come only
  // from the deadline.
  fake.set("version.delay", "600");
  EXPECT_EQ(error_of([&] { version(hyprctl); }), "hyprctl did not finish within 0.5 seconds and was stopped.");
  deadline = 120;
  // This piece is written over and over, so the size limit has to stop the reading long before the
  // 120 seconds are over.
  fake.set("clients.endless", R"({"address": "0x1"}, )");
  EXPECT_EQ(error_of([&] { list_clients(hyprctl); }), "hyprctl wrote more than 4 MB and was stopped.");
}

// Finding out the style has to survive a hyprctl that cannot be started: version and status then
// count as unanswered, which leaves Lua as an untold first attempt. The requests that do the real
// work pass the start failure on, and that includes focus_window, which ignores only failures that
// hyprctl itself reports.
TEST(version, AMissingHyprctlGivesZeroWhileOtherRequestsFail) {
  ScriptedHyprctl fake;
  fake.remove_program();
  const Hyprctl hyprctl = fake.hyprctl();
  EXPECT_EQ(version(hyprctl), Version(0, 0, 0));
  EXPECT_EQ(dispatch_style(hyprctl), (DispatchStyle{Dispatch::lua, false}));
  EXPECT_THROW(list_clients(hyprctl), std::system_error);
  EXPECT_THROW(reload(hyprctl), std::system_error);
  EXPECT_THROW(focus_window(hyprctl, 7L), std::system_error);
}

// There are three outcomes: true when the text was evaluated, false when hyprctl refused Lua as
// such, and an exception for other failures. The separate false lets the caller decide whether
// classic texts may follow.
TEST(_eval_lua, FailsWithHyprctlsMessageOnANonZeroStatusAndReportsARefusal) {
  struct Case {
    const char* exit;
    const char* out;
    const char* err;
    const char* expected;  // the error, "evaluated" or "refused"
  };
  // Exit status 0 counts as evaluated whatever was printed, unless the text is a refusal. On
  // failure, standard error is preferred to standard output, and that choice is made before
  // trimming. So " \n" on standard error hides "from stdout", is trimmed to nothing and ends as
  // "hyprctl eval failed". A refusal is known by its text, on either stream and with either exit
  // status.
  const Case cases[] = {
      {"0", "error: printed anyway", "and here", "evaluated"},
      {"1", "", "", "hyprctl eval failed"},
      {"1", "  from stdout \n", "", "from stdout"},
      {"1", "from stdout", " from stderr\n", "from stderr"},
      {"1", "from stdout", " \n", "hyprctl eval failed"},
      {"0", "eval is only supported with the lua config manager\n", "", "refused"},
      {"1", "", "Unknown request\n", "refused"},
  };
  ScriptedHyprctl fake;
  for (const Case& c : cases) {
    fake.answer("eval", c.out, std::stoi(c.exit), c.err);
    std::string outcome;
    const std::string error =
        error_of([&] { outcome = detail::_eval_lua(fake.hyprctl(), "hl.x()") ? "evaluated" : "refused"; });
    // error_of gives "(no error)" when nothing was thrown, and only then does the returned outcome
    // mean something.
    EXPECT_EQ(error == "(no error)" ? outcome : error, c.expected) << c.out << c.err;
  }
  EXPECT_EQ(fake.calls().back(), (Args{"eval", "hl.x()"}));
}

// The classic move and state commands name no window and act on the one that has the focus, so
// focuswindow must come first. The state is read between the move and the state command, which
// lets the command be left out when it is not needed.
TEST(place_window, ClassicDispatchFocusesTheWindowThenMovesAndSetsItsState) {
  ScriptedHyprctl fake;
  fake.answer("version", CLASSIC);
  fake.answer("dispatch", "", 1);  // classic results are not looked at
  const Hyprctl hyprctl = fake.hyprctl();
  place_window(hyprctl, Client{.address = "0xa1", .pid = 5}, "DP-1", WindowMode::maximized);
  EXPECT_EQ(fake.calls(), (std::vector<Args>{{"version"},
                                             {"dispatch", "focuswindow address:0xa1"},
                                             {"dispatch", "movewindow mon:DP-1"},
                                             {"-j", "clients"},
                                             {"dispatch", "fullscreenstate 1 0 set"}}));
  // Maximized is sent as "1 0", full screen and kiosk as "2 2". The monitor name goes into the
  // classic text as it is, without quotes or escapes. A plain process id gives a "pid:" selector.
  place_window(hyprctl, Client{.address = "0xa1"}, "DP-1", WindowMode::fullscreen);
  place_window(hyprctl, 321L, "Say \"hi\"", window_mode_of("kiosk"));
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
  // The command is left out only when both numbers match the wanted mode: 1 and 0 for maximized, 2
  // and 2 for full screen or kiosk. So 1 and 1 still needs the command for maximized, because the
  // second number differs. A state with a missing member, or one that is not a number, counts as
  // unknown and is sent too.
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
      ScriptedHyprctl fake;
      if (lua)
        use_lua(fake);
      else
        fake.answer("version", CLASSIC);
      // Another window comes first in the list with the state 0 and 0. Code that looked at the
      // first entry, instead of matching the address or process id, would send the command where
      // none is expected.
      fake.answer("clients",
                  std::string(R"([{"address": "0xb2", "pid": 42, "fullscreen": 0, "fullscreenClient": 0},)") +
                      R"({"address": "0xa1", "pid": 7, "monitor": 0, )" + c.window + "}]");
      const WindowRef window = c.by_pid ? WindowRef(7L) : WindowRef(Client{.address = "0xa1", .pid = 7});
      place_window(fake.hyprctl(), window, "DP-1", window_mode_of(c.mode));
      const auto calls = fake.calls();
      const auto read = std::find(calls.begin(), calls.end(), Args{"-j", "clients"});
      ASSERT_NE(read, calls.end());
      // The index is 3 in both styles, though for different reasons: classic runs version,
      // focuswindow and movewindow before it, while Lua runs version, status and a single move.
      EXPECT_EQ(read - calls.begin(), 3);  // right after the move
      const std::string selector = c.by_pid ? "pid:7" : "address:0xa1";
      const std::string state =
          window_mode_text(selector, window_mode_of(c.mode), lua ? Dispatch::lua : Dispatch::classic);
      EXPECT_EQ(fake.commands().back() == (lua ? "eval " : "dispatch ") + state, c.sent);
      // The window list is not among the commands, so classic counts focus and move, Lua counts
      // the move alone, and the state command adds one where it was sent.
      EXPECT_EQ(fake.commands().size(), (lua ? 1u : 2u) + (c.sent ? 1 : 0));
    }
  }
  // A window that is not listed gets the state command too.
  ScriptedHyprctl fake;
  // The listed window is already maximized but has another address. Its state must not be taken
  // for that of the window being placed.
  fake.answer("version", CLASSIC);
  fake.answer("clients", R"([{"address": "0xb2", "pid": 42, "fullscreen": 1, "fullscreenClient": 0}])");
  place_window(fake.hyprctl(), Client{.address = "0xa1"}, "DP-1", WindowMode::maximized);
  EXPECT_EQ(fake.commands().back(), "dispatch fullscreenstate 1 0 set");
}

// Quotes and backslashes in the name get a backslash, so that they stay inside the Lua string. No
// focus command is sent, because each Lua text names its window. The second call shows two
// defaults: a client without an address is selected by its process id, and a call without a mode
// asks for full screen.
TEST(place_window, LuaDispatchEscapesTheMonitorName) {
  ScriptedHyprctl fake;
  use_lua(fake);
  place_window(fake.hyprctl(), Client{.address = "0xa1"}, R"(Say "hi" \o/)", WindowMode::maximized);
  place_window(fake.hyprctl(), Client{.pid = 42}, "HDMI-A-1");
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

// Unlike a classic dispatch, a failed Lua text is an error. The single command shows that the
// state is not sent for a window whose move failed.
TEST(place_window, TheFirstLuaFailureStopsTheOperation) {
  ScriptedHyprctl fake;
  use_lua(fake);
  fake.answer("eval", "", 1, "no such monitor\n");
  EXPECT_EQ(error_of([&] { place_window(fake.hyprctl(), 7L, "DP-9"); }), "no such monitor");
  EXPECT_EQ(fake.commands().size(), 1u);
}

// A Lua text refused by a compositor that has not said its style goes out again as classic texts; one
// that said it takes Lua gets no classic text, and the refusal ends the operation.
TEST(place_window, ARefusedLuaTextIsSentAgainInTheClassicStyleOnlyWhenNoStyleWasSaid) {
  struct Case {
    const char* version;
    const char* status;
    const char* exit;
    const char* answer;
    // True when the version or the status settles the style as Lua. For 0.57.0 the version does so
    // alone, so the empty status in that case changes nothing.
    bool said;
  };
  const Case cases[] = {
      {"no version here", "", "0", "eval is only supported with the lua config manager\n", false},
      {"no version here", "", "1", "unknown request\n", false},
      {"Hyprland 0.56.1", "unknown request\n", "0", "eval is only supported with the lua config manager\n", false},
      {"Hyprland 0.56.1", LUA_STATUS, "0", "eval is only supported with the lua config manager\n", true},
      {"Hyprland 0.57.0", "", "1", "unknown request\n", true},
  };
  // The first command is this same Lua move in each case; what differs is only what follows its
  // refusal.
  const std::string move =
      R"(eval hl.dispatch(hl.dsp.window.move({  monitor = "DP-1", window = "address:0xa1", follow = false})))";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " / " + c.status + " / " + c.answer);
    ScriptedHyprctl fake;
    fake.answer("version", c.version);
    fake.answer("status", c.status);
    fake.answer("eval", c.answer, std::stoi(c.exit));
    const std::string error =
        error_of([&] { place_window(fake.hyprctl(), Client{.address = "0xa1"}, "DP-1", WindowMode::maximized); });
    if (c.said) {
      EXPECT_EQ(error, text::trim(c.answer));
      EXPECT_THAT(fake.commands(), ElementsAre(move));
    } else {
      EXPECT_EQ(error, "(no error)");
      // The classic attempt begins anew with focuswindow, which the Lua move had no need for. The
      // state then goes out in the classic style directly, without another Lua text being tried
      // first.
      EXPECT_THAT(fake.commands(), ElementsAre(move, "dispatch focuswindow address:0xa1",
                                               "dispatch movewindow mon:DP-1", "dispatch fullscreenstate 1 0 set"));
    }
  }
}

// centerwindow names no window, so the window must have the focus by then. Without a monitor a
// focuswindow is sent just before it; with one, the focuswindow sent for the move serves for both.
// The Lua texts name the window themselves and need no focus.
TEST(float_and_center, SendsTheOptionalMoveThenFloatAndCentre) {
  ScriptedHyprctl fake;
  fake.answer("version", CLASSIC);
  float_and_center(fake.hyprctl(), 77);
  float_and_center(fake.hyprctl(), 77, "DP-2");
  EXPECT_THAT(fake.commands(),
              ElementsAre("dispatch setfloating pid:77", "dispatch focuswindow pid:77", "dispatch centerwindow",
                          "dispatch focuswindow pid:77", "dispatch movewindow mon:DP-2", "dispatch setfloating pid:77",
                          "dispatch centerwindow"));
  ScriptedHyprctl lua;
  use_lua(lua);
  float_and_center(lua.hyprctl(), 77, "DP-2");
  EXPECT_THAT(
      lua.commands(),
      ElementsAre(R"(eval hl.dispatch(hl.dsp.window.move({  monitor = "DP-2", window = "pid:77", follow = false})))",
                  R"(eval hl.dispatch(hl.dsp.window.float({  action = "set", window = "pid:77"})))",
                  R"(eval hl.dispatch(hl.dsp.window.center({ window = "pid:77" })))"));
}

TEST(focus_monitor, UsesTheDispatchStyle) {
  ScriptedHyprctl fake;
  const Hyprctl hyprctl = fake.hyprctl();
  // The same Hyprctl value is used before and after the change of answers, which shows that the
  // style is not kept from one call to the next.
  fake.answer("version", CLASSIC);
  focus_monitor(hyprctl, "DP-\"1\"");
  use_lua(fake);
  focus_monitor(hyprctl, "DP-\"1\"");
  EXPECT_THAT(fake.commands(), ElementsAre("dispatch focusmonitor DP-\"1\"",
                                           R"(eval hl.dispatch(hl.dsp.focus({ monitor = "DP-\"1\"" })))"));
  // With no text on either stream, the error falls back to the general sentence.
  fake.answer("eval", "", 1);
  EXPECT_EQ(error_of([&] { focus_monitor(hyprctl, "DP-1"); }), "hyprctl eval failed");
}

// Focusing is a best effort: a failed Lua text is dropped without an error. A blank address has no
// window to name, so not even the version is asked for it. A client with an empty address is
// selected by its process id instead.
TEST(focus_window, UsesTheDispatchStyleAndNeverFails) {
  ScriptedHyprctl fake;
  const Hyprctl hyprctl = fake.hyprctl();
  fake.answer("version", CLASSIC);
  focus_window(hyprctl, std::string("   "));
  EXPECT_TRUE(fake.calls().empty());
  focus_window(hyprctl, std::string(" 0xa1 "));
  focus_window(hyprctl, client(R"({"address": "", "pid": 9})"));
  use_lua(fake);
  focus_window(hyprctl, 12L);
  fake.answer("eval", "", 1);
  EXPECT_NO_THROW(focus_window(hyprctl, std::string("0xb2")));
  fake.answer("eval", "eval is only supported with the lua config manager");
  focus_window(hyprctl, std::string("0xc3"));  // Lua was said: no classic text follows the refusal
  // With neither version nor status readable the style is untold again, and the refusal set above
  // still stands. The Lua text for 0xd4 is therefore followed by its classic form, while 0xc3 got
  // none.
  fake.answer("version", "no version here");
  fake.answer("status", "");
  focus_window(hyprctl, std::string("0xd4"));
  EXPECT_THAT(fake.commands(), ElementsAre("dispatch focuswindow address:0xa1", "dispatch focuswindow pid:9",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "pid:12" })))",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "address:0xb2" })))",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "address:0xc3" })))",
                                           R"(eval hl.dispatch(hl.dsp.focus({ window = "address:0xd4" })))",
                                           "dispatch focuswindow address:0xd4"));
}

// The address comes first because one process can own several windows. Blank or null addresses
// fall back to the process id, cut to a whole number, so 321.9 gives "pid:321"; a client with
// neither gives "pid:0".
TEST(window_selector, PrefersTheTrimmedAddress) {
  const std::pair<WindowRef, std::string> cases[] = {
      {client(R"({"address": " 0xa1 ", "pid": 3})"), "address:0xa1"},
      {client(R"({"address": "  ", "pid": 321})"), "pid:321"},
      {client(R"({"address": null, "pid": 321.9})"), "pid:321"},
      {client("{}"), "pid:0"},
      {55L, "pid:55"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(window_selector(ref), expected);
}

// Each member is checked for its type as the reply is read.
TEST(parse_clients, ReadsEachMemberByItsType) {
  struct Case {
    const char* object;
    Client expected;
  };
  // The members differ in strictness. A process id may come as text, as true or with a fraction,
  // and -3.9 becomes -3. The monitor must be a whole number that fits: "1" and 1.5 leave it unset,
  // and so does 4294967296, which cut to 32 bits would wrongly become monitor 0. Null, false and 0
  // give an empty text for address and class.
  const Case cases[] = {
      {R"({"address": " 0xa1 ", "pid": 42, "class": "pos-a", "monitor": 1, "fullscreen": 2, "fullscreenClient": 0})",
       {.address = "0xa1", .pid = 42, .class_name = "pos-a", .monitor = 1, .fullscreen = FullscreenState{2, 0}}},
      // The state is known only as two whole numbers (older versions report a yes/no).
      {R"({"fullscreen": true, "fullscreenMode": 1, "monitor": "1"})", {}},
      {R"({"fullscreen": "1", "fullscreenClient": 0, "monitor": 1.5})", {}},
      {R"({"fullscreenClient": 0, "monitor": 4294967296})", {}},
      // Whole numbers in text or with a fraction; other values as their JSON text.
      {R"({"pid": " +42 ", "class": 7, "address": null})", {.pid = 42, .class_name = "7"}},
      {R"({"pid": -3.9, "class": ["a"], "address": "  "})", {.pid = -3, .class_name = R"(["a"])"}},
      {R"({"pid": true, "class": false, "address": 0})", {.pid = 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(client(c.object), c.expected) << c.object;

  // A pid that is not a whole number fails only where it is read.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"address": "0x1", "pid": "4x"})", R"(hyprctl reported "4x" as "pid", which is not a whole number.)"},
      {R"({"address": "0x1", "pid": [1]})", R"(hyprctl reported [1] as "pid", which is not a whole number.)"},
      {R"({"address": "0x1", "pid": 18446744073709551615})",
       R"(hyprctl reported 18446744073709551615 as "pid", which is not a whole number.)"},
  };
  // One unreadable process id must not spoil work that does not need it. The selector uses the
  // address and the address list ignores process ids, so both still succeed; wait_for_window has
  // to compare process ids and reports the error. The large number is 2 to the power of 64 minus
  // 1, beyond a signed 64-bit value.
  for (const auto& [object, message] : bad) {
    const Client c = client(object);
    EXPECT_EQ(error_of([&] { client_pid(c); }), message);
    EXPECT_EQ(window_selector(c), "address:0x1");
    ScriptedHyprctl fake;
    fake.answer("clients", std::string("[") + object + "]");
    EXPECT_EQ(client_addresses(fake.hyprctl()), std::set<std::string>{"0x1"});
    EXPECT_EQ(error_of([&] { wait_for_window(fake.hyprctl(), 7, "", 1.0); }), message);
  }
}

TEST(move_text, QuotesTheMonitorNameAsALuaStringOnly) {
  // The name holds a real line feed, carriage return, quote and backslash. The expected Lua texts
  // are raw strings, so "\n" in them is a backslash and a letter: the line feed has been written
  // as an escape.
  const std::string name = "a\nb\r\"c\\";
  EXPECT_EQ(move_text("pid:1", name, Dispatch::lua),
            R"(hl.dispatch(hl.dsp.window.move({  monitor = "a\nb\r\"c\\", window = "pid:1", follow = false})))");
  EXPECT_EQ(focus_monitor_text(name, Dispatch::lua), R"(hl.dispatch(hl.dsp.focus({ monitor = "a\nb\r\"c\\" })))");
  EXPECT_EQ(move_text("pid:1", name, Dispatch::classic), "movewindow mon:" + name);
  EXPECT_EQ(focus_monitor_text(name, Dispatch::classic), "focusmonitor " + name);
}

// Numbers are given after disabled entries are dropped and the rest is sorted, so they follow the
// position and not Hyprland's own order. Expected values list number, x, y, width, height, name
// and primary. If no remaining monitor is focused, the first becomes primary, so that a non-empty
// result has one. In the first case L at x 0 gets number 0 and R at 1920 gets 1.
TEST(parse_monitors, SortsLeavesOutDisabledAndMarksThePrimary) {
  using M = monitors::Monitor;
  struct Case {
    const char* json;
    std::vector<M> expected;
  };
  // Numbered from the left.
  const Case cases[] = {
      // Unfocused, the right one first in the array: sorted by position, the first marked primary.
      {R"([{"name":"R","x":1920,"y":0,"width":1280,"height":1024},
           {"name":"L","x":0,"y":0,"width":1920,"height":1080}])",
       {{0, 0, 0, 1920, 1080, "L", true}, {1, 1920, 0, 1280, 1024, "R", false}}},
      // A disabled monitor is left out even when focused.
      {R"([{"name":"A","x":0,"focused":true,"disabled":true},{"name":"B","x":10,"focused":false}])",
       {{0, 10, 0, 0, 0, "B", true}}},
      {R"([{"name":"A","disabled":1}])", {}},
      {R"([])", {}},
      // Several focused stay marked; ties on x go by y, then by name.
      {R"([{"name":"b","x":5,"y":1,"focused":1},{"name":"a","x":5,"y":1,"focused":"yes"},{"name":"c","x":5,"y":0}])",
       {{0, 5, 0, 0, 0, "c", false}, {1, 5, 1, 0, 0, "a", true}, {2, 5, 1, 0, 0, "b", true}}},
      // Fractions are cut toward zero; missing, null and false members give their empty values.
      {R"([{"x":-10.7,"y":null,"width":"1920","height":1080.9,"name":null,"focused":false},
           "not a monitor", 3, {"x":200,"name":7}])",
       {{0, -10, 0, 1920, 1080, "", true}, {1, 200, 0, 0, 0, "7", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_monitors(c.json), c.expected) << c.json;
}

// Replies that once crashed the launcher: long runs read in one pass, deep nesting is refused while
// parsing, and an oversized reply is not parsed at all.
TEST(parse_version, LongRunsOfDigitsOrSpacesEndQuickly) {
  const std::string spaces(100000, ' ');
  const std::string digits(20000, '7');
  // Numbers too large for an int stop at INT_MAX instead of overflowing. A long run of digits
  // without a dot is no version at all. In the last case the first name lacks the space and the
  // second lacks digits after the dot, so the search goes on to the third and finds 0.55.777.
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
  // Builds an array nested to the given depth. Depth 60 is read and depth 100000 is refused; the
  // tests leave open where between them the limit lies.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string unexpected = "hyprctl monitors returned unexpected JSON.";
  EXPECT_EQ(error_of([&] { parse_monitors(R"([{"name": )" + nested(100000) + "}]"); }), unexpected);
  // Brackets around spaces are valid JSON for an empty list, so this reply can be refused for its
  // size alone.
  EXPECT_EQ(error_of([&] { parse_monitors("[" + std::string(MAX_REPLY_BYTES, ' ') + "]"); }), unexpected);
  // A name that is not text is kept as its JSON text, which here makes it easy to see that the
  // whole nested value was read.
  EXPECT_EQ(parse_monitors(R"([{"name": )" + nested(60) + "}]").at(0).name, nested(60));
  // The reply is dropped as a whole: the good client in front of the deep one is not returned
  // either.
  EXPECT_THAT(parse_clients(R"([{"address": "0x1"}, {"class": )" + nested(100000) + "}]"), ::testing::IsEmpty());
  EXPECT_THAT(parse_clients("[" + std::string(MAX_REPLY_BYTES, ' ') + "]"), ::testing::IsEmpty());
}

// Without monitors nothing can be placed, so failures are reported here instead of giving an empty
// list. Blank output fails even with exit status 0. On a non-zero status the error is hyprctl's
// text, from standard error first, which is why an output of "[]" can itself become the message.
TEST(list_monitors, ReportsFailuresWithHyprctlsText) {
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
  ScriptedHyprctl fake;
  for (const Case& c : cases) {
    fake.answer("monitors", c.out, std::stoi(c.exit), c.err);
    EXPECT_EQ(error_of([&] { list_monitors(fake.hyprctl()); }), c.expected) << c.out;
  }
  // Broken JSON comes out as the parser's own exception, whereas valid JSON of the wrong shape
  // gives the sentence about unexpected JSON.
  fake.answer("monitors", "[{");
  EXPECT_THROW(list_monitors(fake.hyprctl()), json::parse_error);
  EXPECT_EQ(fake.calls().back(), (Args{"-j", "monitors"}));
}

// In contrast to the monitor list, a bad answer here is an empty list. The waits poll this list,
// so one bad reply just means another look. In a good reply, entries that are not objects are
// passed over: two of the five in the first case remain.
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
  ScriptedHyprctl fake;
  for (const Case& c : cases) {
    fake.answer("clients", c.out, std::stoi(c.exit));
    EXPECT_EQ(list_clients(fake.hyprctl()).size(), c.count) << c.out;
  }
  EXPECT_EQ(fake.calls().back(), (Args{"-j", "clients"}));
}

TEST(client_addresses, TrimsAndLeavesOutBlankAddresses) {
  // Six clients give two addresses: the first is trimmed, and the empty, blank, missing and null
  // ones are left out, so that an empty text can never count as a known window.
  const std::vector<Client> clients = parse_clients(R"([{"address": " 0x1 "}, {"address": ""}, {"address": "  "},
                                                         {"pid": 4}, {"address": null}, {"address": "0x2"}])");
  EXPECT_EQ(client_addresses(clients), (std::set<std::string>{"0x1", "0x2"}));
  ScriptedHyprctl fake;
  fake.answer("clients", R"([{"address":"0x9"}])");
  EXPECT_TRUE(client_addresses(std::vector<Client>{}).empty());  // an empty list is used, not replaced
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_EQ(client_addresses(fake.hyprctl()), std::set<std::string>{"0x9"});
}

// hyprctl's exit status is ignored for both requests: the error text is returned all the same, and
// a failed reload does not throw. A hyprctl that cannot be started, or overruns its limits, still
// fails a reload.
TEST(config_errors, ReturnsTheTrimmedOutputWhateverTheStatus) {
  ScriptedHyprctl fake;
  const Hyprctl hyprctl = fake.hyprctl();
  EXPECT_EQ(config_errors(hyprctl), "");
  fake.answer("configerrors", "  line 3: bad value\n", 1);
  EXPECT_EQ(config_errors(hyprctl), "line 3: bad value");
  fake.answer("reload", "", 1);
  EXPECT_NO_THROW(reload(hyprctl));
  EXPECT_EQ(fake.calls(), (std::vector<Args>{{"configerrors"}, {"configerrors"}, {"reload"}}));
}

constexpr long GHOST = GHOST_PID;

TEST(wait_for_window, LastPidMatchAndLastClassMatchWinAndPidBeatsClass) {
  struct Case {
    const char* clients;
    const char* class_name;
    const char* expected_address;
  };
  // The process id beats the class wherever the two stand in the list, and among equals the last
  // one wins, so 0x2 is taken over 0x1 in the first case. Classes must be equal to the letter:
  // "pos-a " with a space does not match. An empty class asks for nothing, so it does not match a
  // window whose class is empty.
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
    ScriptedHyprctl fake;
    fake.answer("clients", c.clients);
    std::optional<Client> found = wait_for_window(fake.hyprctl(), GHOST, c.class_name, c.expected_address ? 5.0 : 0.2);
    if (c.expected_address) {
      ASSERT_TRUE(found) << c.clients;
      EXPECT_EQ(found->address, c.expected_address);
      // A match on the first look returns at once, without using the rest of the five seconds.
      EXPECT_EQ(fake.calls().size(), 1u);
    } else {
      EXPECT_FALSE(found) << c.clients;
      EXPECT_GE(fake.calls().size(), 1u);
      // Polled until the time was out, a pause between two looks.
      EXPECT_GE(fake.clock().elapsed(), 0.2);
      // Equal numbers mean that each look without a match is followed by a pause, the last one
      // included.
      EXPECT_EQ(fake.clock().sleeps().size(), fake.calls().size());
    }
  }
}

TEST(wait_for_window, PollsUntilTheWindowAppearsAndRunsNothingWithoutTime) {
  ScriptedHyprctl fake;
  fake.answer("clients", R"([{"address":"0x7","pid":2147483000}])");
  // With no time, or less than none, the answer is "not found" without a single look, even though
  // the window is in the list.
  EXPECT_FALSE(wait_for_window(fake.hyprctl(), GHOST, "", 0.0));
  EXPECT_FALSE(wait_for_new_window(fake.hyprctl(), {}, GHOST, -1.0));
  EXPECT_TRUE(fake.calls().empty());

  // An empty list and an unreadable reply are both treated as "not there yet". The third look gets
  // the standing answer, so there are two pauses in between.
  fake.answer_once("clients", "[]");
  fake.answer_once("clients", "not json");
  auto found = wait_for_window(fake.hyprctl(), GHOST, "", 10.0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, "0x7");
  EXPECT_EQ(fake.calls().size(), 3u);
  EXPECT_THAT(fake.clock().sleeps(), ElementsAre(POLL_SECONDS, POLL_SECONDS));
}

// Starts `sh` with a child that has its own child, and returns the ids of all three.
std::vector<long> start_process_tree(const TempDir& dir) {
  // The outer shell writes the inner shell's id, and the inner one writes that of its sleep. The
  // two lines may arrive in either order, so callers may rely only on the root being first. Both
  // shells wait for their child; if one ended early, its child would be handed to another parent
  // and leave the tree.
  const std::string file = (dir / "pids").string();
  const long root = process::spawn(
      {"sh", "-c", "sh -c 'sleep 60 & echo $! >> \"$1\"; wait' sh \"$1\" & echo $! >> \"$1\"; wait", "sh", file});
  // Waits up to 200 x 20 ms = 4 seconds of real time, reading the file from its start each time.
  // If the ids do not come, the root alone is returned, and the callers check for three.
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
  // Goes through the list backwards, so the root comes last. It is then waited for, so that it
  // does not stay behind as a finished process that nobody has collected.
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) ::kill(static_cast<pid_t>(*it), SIGKILL);
  ::waitpid(static_cast<pid_t>(pids.front()), nullptr, 0);
}

TEST(descendants, HoldsTheRootAndEveryDescendant) {
  // A process that does not exist still gives a set with its own id. The tests with ghost ids
  // depend on this, since their windows are matched by that one number.
  EXPECT_EQ(process::descendants(GHOST), std::set<long>{GHOST});
  TempDir dir;
  const std::vector<long> tree = start_process_tree(dir);
  ASSERT_EQ(tree.size(), 3u);
  const std::set<long> found = process::descendants(tree.front());
  // The tree is stopped before the results are compared, so a failed check cannot leave its
  // processes running.
  stop_process_tree(tree);
  EXPECT_EQ(found, std::set<long>(tree.begin(), tree.end()));
  // The search goes down from the root only; the test's own process, which started the tree, must
  // not be in it.
  EXPECT_FALSE(found.count(::getpid()));
}

TEST(wait_for_window, FindsTheWindowOfADescendant) {
  TempDir dir;
  const std::vector<long> tree = start_process_tree(dir);
  ASSERT_EQ(tree.size(), 3u);
  ScriptedHyprctl fake;
  // Whichever of the two descendants stands third in the list, it is not the root. The window is
  // therefore found only if the search looks beyond the process id it was given.
  fake.answer("clients",
              json::array({{{"address", "0x1"}, {"pid", 1}}, {{"address", "0x2"}, {"pid", tree[2]}}}).dump());
  auto found = wait_for_window(fake.hyprctl(), tree.front(), "", 5.0);
  auto fresh = wait_for_new_window(fake.hyprctl(), {"0x1", "0x2"}, tree.front(), 0.3);
  stop_process_tree(tree);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, "0x2");
  EXPECT_FALSE(fresh);  // the descendant's window was known before
}

// Only a window of the started browser's process tree or of the profile's browser counts: a new
// window of another program is passed over, however early it appears.
TEST(wait_for_new_window, ANewWindowOfTheBrowsersProcessesWinsOverThePidSet) {
  constexpr long OWNER = 2147483001;
  struct Case {
    const char* clients;
    std::optional<long> pid;
    const char* expected;  // address, "pid" for the address-less pid match, nullptr for none
    std::optional<long> owner = std::nullopt;
  };
  // Here the first new window wins, not the last as in wait_for_window: 0xnew is taken although
  // 0xnewer follows. A window without an address cannot be told from an old one, so it serves only
  // when no new address is found, and again the first is taken. Known addresses are compared after
  // trimming, so " 0xold " is not new.
  const Case cases[] = {
      {R"([{"address":"0xold","pid":2147483000},{"address":"","pid":2147483000},{"address":"0xnew","pid":2147483000,"class":"x"}])",
       GHOST, "0xnew"},
      {R"([{"address":" 0xold ","pid":2147483000},{"address":"0xnew","pid":2147483000},{"address":"0xnewer","pid":2147483000}])",
       GHOST, "0xnew"},
      {R"([{"address":"0xold","pid":2147483000},{"address":"  ","pid":2147483000,"class":"first"},{"pid":2147483000}])",
       GHOST, "pid"},
      {R"([{"address":"0xold","pid":2147483000}])", GHOST, nullptr},
      {R"([{"address":"0xold"},{"address":"","pid":2147483000}])", std::nullopt, nullptr},
      // Another program's new window is never the screen's.
      {R"([{"address":"0xold","pid":2147483000},{"address":"0xnew","pid":1},{"address":"","pid":2147483000,"class":"first"}])",
       GHOST, "pid"},
      {R"([{"address":"0xold","pid":2147483000},{"address":"0xnew"},{"address":"0xother","pid":1}])", GHOST, nullptr},
      // The browser that runs on the profile shows the window of a start handed to it.
      {R"([{"address":"0xold","pid":2147483001},{"address":"0xnew","pid":1},{"address":"0xhanded","pid":2147483001}])",
       GHOST, "0xhanded", OWNER},
  };
  for (const Case& c : cases) {
    ScriptedHyprctl fake;
    fake.answer("clients", c.clients);
    // With only 0xold known beforehand, other non-blank addresses count as new. The short time for
    // the cases without a match is enough to see that polling ends with nothing.
    auto found = wait_for_new_window(fake.hyprctl(), {"0xold"}, c.pid, c.expected ? 5.0 : 0.2, c.owner);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.clients;
    } else if (std::string(c.expected) == "pid") {
      ASSERT_TRUE(found) << c.clients;
      EXPECT_EQ(found->class_name, "first");
    } else {
      ASSERT_TRUE(found) << c.clients;
      EXPECT_EQ(found->address, c.expected);
    }
  }
}

// The fallback wait also finds the window that a browser already running on the profile opens for
// the started process: a new client of that browser's processes, whatever its class.
TEST(wait_for_window, FindsANewWindowOfTheProfilesBrowser) {
  struct Case {
    const char* clients;
    bool owner_given;
    const char* expected;  // address, nullptr for none
  };
  // The order is the started process, then the class, then the first new window of the owner's
  // processes. A window known beforehand does not win by its class: 0xold carries the class asked
  // for, yet 0xnew is taken.
  const Case cases[] = {
      {R"([{"address":"0xold","pid":2147483001},{"address":"0xnew","pid":2147483001,"class":"pos-cashier"}])", true,
       "0xnew"},
      {R"([{"address":"0xnew","pid":2147483001},{"address":"0xnewer","pid":2147483001}])", true, "0xnew"},
      // The started process's own window, then a window of the class, come before.
      {R"([{"address":"0xnew","pid":2147483001},{"address":"0xmine","pid":2147483000}])", true, "0xmine"},
      {R"([{"address":"0xold","pid":1,"class":"pos-customer"},{"address":"0xnew","pid":2147483001}])", true, "0xnew"},
      // Not new, not the owner's, no owner known, or no address: none.
      {R"([{"address":"0xold","pid":2147483001}])", true, nullptr},
      {R"([{"address":"0xnew","pid":1,"class":"pos-cashier"}])", true, nullptr},
      {R"([{"address":"0xnew","pid":2147483001}])", false, nullptr},
      {R"([{"address":"","pid":2147483001}])", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clients);
    ScriptedHyprctl fake;
    fake.answer("clients", c.clients);
    const std::optional<long> owner = c.owner_given ? std::optional<long>(GHOST_OWNER) : std::nullopt;
    // The known addresses and the owner are what make the last kind of match possible. In the
    // table the owner's windows carry another class or none, so neither the ghost process id nor
    // "pos-customer" can be what finds them.
    const auto found = wait_for_window(fake.hyprctl(), GHOST, "pos-customer", 0.5, {"0xold"}, owner);
    EXPECT_EQ(found ? found->address : "(none)", c.expected ? c.expected : "(none)");
  }
}

}  // namespace
}  // namespace tavelo::hyprland
