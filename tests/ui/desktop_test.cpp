#include "ui/desktop.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "support/test_support.hpp"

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
