/*
 * Exercises the launch lock, the detection of a browser already running on the shared profile, and
 * its closing, using real processes, signals and files. The Guard fixture points the launch
 * context at a temporary home and a manual clock, so waits pass in simulated time unless a test
 * swaps in the system clock. A shell script plays the browser: it is spawned, signals that it is
 * ready, and is then recorded in the profile's SingletonLock link. Tests that start it must also
 * end it and reap it through ended_by.
 */
#include "core/launch/launch_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "core/launch/browser.hpp"
#include "core/platform/process.hpp"
#include "support/manual_clock.hpp"
#include "support/test_support.hpp"

namespace tavelo::browser {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::error_of;
using tavelo::testing::TempDir;

TEST(singleton_lock, ReadsThisHostsProcess) {
  // The host itself contains a hyphen, so splitting "station-1-4242" at the first one would give
  // host "station" and fail the first row.
  const std::pair<const char*, std::optional<long>> cases[] = {
      {"station-1-4242", 4242},        {"station-1-0", std::nullopt}, {"other-4242", std::nullopt},
      {"station-1-42x", std::nullopt}, {"station-1-", std::nullopt},  {"4242", std::nullopt},
      {"station-1--4", std::nullopt},
  };
  for (const auto& [target, pid] : cases) {
    const std::optional<SingletonLock> lock = singleton_lock(target);
    // A target that doesn't parse and one that names another host both count as nullopt here, so
    // "other-4242" may still yield a lock.
    EXPECT_EQ(lock && lock->host == "station-1" ? std::optional<long>(lock->pid) : std::nullopt, pid) << target;
  }
}

TEST(launch_time_bound, CountsEveryEnabledScreenWithItsPause) {
  AppConfig cfg{.browser = "chrome",
                .open_delay_seconds = 2.0,
                .screens = {{.name = "a", .url = "https://pos/a"}, {.name = "b", .url = "https://pos/b"}}};
  const double two = launch_time_bound(cfg);
  cfg.screens[1].enabled = false;
  // Exact doubling means the bound has no fixed part: it grows only with the enabled screens.
  EXPECT_DOUBLE_EQ(two, 2 * launch_time_bound(cfg));
  EXPECT_GE(launch_time_bound(cfg), 2.0 + 24.0);
}

class Guard : public ::testing::Test {
 protected:
  Guard() {
    ctx.env = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}};
    ctx.clock = clock.clock();
  }
  fs::path profile() const { return home / "data" / std::string(APP_NAME) / "profiles" / "shared"; }

  // A process that runs on the shared profile (its command line names it) and records itself in it
  // as a Chromium-family browser does; `term` is what it does on SIGTERM.
  long start_browser(const char* term = "exit 0") {
    fs::create_directories(profile());
    const fs::path ready = home / "ready";
    fs::remove(ready);
    // After the script, "sh" becomes $0 and the ready path $1; the profile argument is unused by
    // the script and only shows on the command line. The ready file is written after the trap is
    // set, so a SIGTERM sent later can't arrive too early.
    const long pid = process::spawn({"/bin/sh", "-c",
                                     std::string("trap '") + term + "' TERM; : >\"$1\"; while :; do sleep 0.05; done",
                                     "sh", ready.string(), "--user-data-dir=" + profile().string()});
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::array<char, 256> host{};
    ::gethostname(host.data(), host.size() - 1);
    // The link's target is text, not an existing file. Creation throws if the link exists, so a
    // test must remove it before starting a second browser.
    fs::create_symlink(std::string(host.data()) + "-" + std::to_string(pid), profile() / "SingletonLock");
    return pid;
  }
  // How the process ended: the signal that ended it, or 0 for an exit.
  static int ended_by(long pid) {
    // Blocks until the child ends and reaps it, so it works once per pid.
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  TempDir home;
  tavelo::testing::ManualClock clock;
  LaunchContext ctx;
};

TEST_F(Guard, lock_launches_WaitsForTheLaunchThatHoldsIt) {
  auto first = lock_launches(ctx, 0);
  ASSERT_TRUE(first);
  // The three seconds pass on the manual clock.
  EXPECT_EQ(lock_launches(ctx, 3.0), nullptr);
  EXPECT_GE(clock.elapsed(), 3.0);
  first.reset();
  EXPECT_TRUE(lock_launches(ctx, 0));

  // A launcher that crashed while it held the lock leaves it free.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child stops itself while holding the lock; if it got none, SIGTERM ends it and the
    // WIFSTOPPED check fails.
    const auto held = lock_launches(ctx, 0);
    ::raise(held ? SIGSTOP : SIGTERM);
    ::_exit(1);
  }
  int status = 0;
  // WUNTRACED makes the wait return when the child stops, not only when it ends.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(lock_launches(ctx, 0), nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(lock_launches(ctx, 0));
}

TEST_F(Guard, lock_launches_RefusesALockThatIsNoRegularFile) {
  fs::create_directories(home / "data" / std::string(APP_NAME) / "profiles");
  const fs::path lock = home / "data" / std::string(APP_NAME) / "profiles" / std::string(LAUNCH_LOCK_NAME);
  // Opening a FIFO can block until its other end is opened, so a plain open here could hang.
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { lock_launches(ctx, 0); }), "The launch lock " + lock.string() + " is not a regular file.");
}

TEST_F(Guard, running_browser_IsALiveProcessOnTheProfile) {
  EXPECT_EQ(running_browser(ctx), std::nullopt);  // no profile yet
  const long pid = start_browser();
  EXPECT_EQ(running_browser(ctx), pid);
  ctx.platform = Platform::windows;
  EXPECT_EQ(running_browser(ctx), std::nullopt);
  ctx.platform = Platform::other;

  // This test's own process is alive but runs on no profile; an ended one is not alive.
  fs::remove(profile() / "SingletonLock");
  std::array<char, 256> host{};
  ::gethostname(host.data(), host.size() - 1);
  fs::create_symlink(std::string(host.data()) + "-" + std::to_string(::getpid()), profile() / "SingletonLock");
  EXPECT_EQ(running_browser(ctx), std::nullopt);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Until it is reaped, a killed child remains a zombie whose pid still exists.
  ended_by(pid);
  fs::remove(profile() / "SingletonLock");
  fs::create_symlink(std::string(host.data()) + "-" + std::to_string(pid), profile() / "SingletonLock");
  EXPECT_EQ(running_browser(ctx), std::nullopt);
}

TEST_F(Guard, close_browser_AsksFirstAndEndsByForceAfterTheGrace) {
  // The shell needs real time to run its trap; on the manual clock the grace could run out first.
  ctx.clock = system_clock();
  const long polite = start_browser();
  close_browser(ctx, polite);
  EXPECT_EQ(ended_by(polite), 0);

  fs::remove(profile() / "SingletonLock");
  ctx.clock = clock.clock();
  // An empty trap action makes the shell ignore SIGTERM, so only SIGKILL ends it.
  const long stubborn = start_browser("");
  close_browser(ctx, stubborn);
  EXPECT_EQ(ended_by(stubborn), SIGKILL);
  EXPECT_GE(clock.elapsed(), CLOSE_GRACE_SECONDS);
}

}  // namespace
}  // namespace tavelo::browser
