#include "ui/desktop.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "ui/command_line.hpp"

namespace tavelo::desktop {
namespace {

using monitors::Monitor;
using tavelo::testing::error_of;
using tavelo::testing::ScopedEnv;

TEST(qt_desktop_monitors, WithoutADisplayFailsInsteadOfAborting) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  EXPECT_FALSE(display_usable());
  EXPECT_EQ(error_of([] { qt_desktop_monitors(); }), "No display available to list monitors.");
  ScopedEnv bad_display("DISPLAY", ":9999");
  EXPECT_EQ(error_of([] { qt_desktop_monitors(); }), "No display available to list monitors.");
}

// Qt's -platform and -display options count as the environment's QT_QPA_PLATFORM and DISPLAY, so a
// display that Qt would fail to open (and abort) is found out first.
TEST(display_usable, ReadsQtsDisplayOptionsInPlaceOfTheEnvironment) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  struct Case {
    std::vector<std::string> args;
    bool usable;
    bool answers;
  };
  const Case cases[] = {
      {{}, true, true},
      {{"-platform", "xcb"}, false, false},
      {{"--platform", "wayland"}, false, false},
      {{"-display", ":9999", "-platform", "xcb"}, false, false},
      {{"-platform", "xcb", "-reverse", "-platform", "minimal"}, true, true},  // the last one counts, as in Qt
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv_text{"tavelo"};
    argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    ASSERT_EQ(command_line::handle(command_line::Program::launcher, static_cast<int>(argv.size()), argv.data()),
              std::nullopt);
    EXPECT_EQ(display_usable(), c.usable) << ::testing::PrintToString(c.args);
    EXPECT_EQ(named_display_answers(), c.answers) << ::testing::PrintToString(c.args);
  }
  // Nothing named: the launch decides (through Hyprland, or with the no-display sentence).
  char name[] = "tavelo";
  char* no_options[] = {name, nullptr};
  ASSERT_EQ(command_line::handle(command_line::Program::launcher, 1, no_options), std::nullopt);
  ScopedEnv no_platform("QT_QPA_PLATFORM", std::nullopt);
  EXPECT_FALSE(display_usable());
  EXPECT_TRUE(named_display_answers());
}

TEST(qt_desktop_monitors, ListsBothMonitorsOfTheTestDisplay) {
  const char* test_display = std::getenv("TAVELO_TEST_DISPLAY");
  if (!test_display || !*test_display) GTEST_SKIP() << "needs the Xvfb display of scripts/with-test-services.sh";
  ScopedEnv display("DISPLAY", test_display);
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  ScopedEnv signature("HYPRLAND_INSTANCE_SIGNATURE", std::nullopt);
  ASSERT_TRUE(display_usable());

  const std::vector<Monitor> expected{
      {.index = 0, .x = 0, .y = 0, .width = 1280, .height = 800, .name = "LEFT", .is_primary = true},
      {.index = 1, .x = 1280, .y = 0, .width = 1024, .height = 768, .name = "RIGHT", .is_primary = false}};
  EXPECT_EQ(qt_desktop_monitors(), expected);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);  // the application made for the call is gone again

  // The launch context of the desktop programs lists them.
  EXPECT_EQ(monitors::list_monitors(launch_context()), expected);

  // A running application is used as it is.
  int argc = 1;
  char name[] = "desktop_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  EXPECT_EQ(qt_desktop_monitors(), expected);
}

}  // namespace
}  // namespace tavelo::desktop
