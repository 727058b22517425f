#include "ui/error_box.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include "support/test_support.hpp"

namespace tavelo::error_box {
namespace {

// Without a display in the environment and no Qt application, nothing may be made.
TEST(error_box, show_WritesToStandardErrorWithoutADisplay) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ::testing::internal::CaptureStderr();
  show("Config is invalid:\nScreen 1: name is required.\n\nSee log: /x/log/20261412.log", Environment{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Velkor: Config is invalid:\nScreen 1: name is required.\n\nSee log: /x/log/20261412.log\n");
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// On a platform without a display (offscreen, minimal, named by the environment or by Qt's
// -platform option) a box would wait for a click nobody can give: the text goes to standard error.
TEST(error_box, show_WritesToStandardErrorOnAPlatformWithoutADisplay) {
  for (const char* platform : {"offscreen", "minimal", "minimal;xcb"}) {
    ::testing::internal::CaptureStderr();
    show("No config.json found.", Environment{{"QT_QPA_PLATFORM", platform}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Velkor: No config.json found.\n") << platform;
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }
}

// Standard error shows the text as the log does (terminal codes, bidi controls and bytes that are
// not UTF-8 escaped), keeping the text's own lines.
TEST(error_box, show_EscapesStandardErrorAsTheLogDoes) {
  ::testing::internal::CaptureStderr();
  show("Kitchen\x1b]0;owned\x07\x1b[2J\r\tx\xFF\u202Egnp.exe\u2066\u009B:\nURL is required.", Environment{});
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Velkor: Kitchen\\x1B]0;owned\\x07\\x1B[2J\\r\\tx\\xFF\\u{202E}gnp.exe\\u{2066}\\u009B:\nURL is required.\n");
}

TEST(error_box, show_ShowsAModalErrorBoxAboveOtherWindows) {
  int argc = 1;
  char name[] = "error_box_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool on_top = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    box->accept();
  });
  show("Brave was not found.\n\nSee log: /x/log/20261412.log");
  EXPECT_EQ(title, "Velkor");
  EXPECT_EQ(text, "Brave was not found.\n\nSee log: /x/log/20261412.log");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(on_top);
}

// Two monitors side by side, the left one primary, and the pointer resting on the right one (the
// customer display): the box opens in the middle of the primary monitor all the same.
TEST(error_box, show_OpensOnThePrimaryMonitorNotUnderThePointer) {
  const testing::TempDir dir;
  testing::write_file(dir / "screens.json", R"({"screens": [
    {"name": "cashier", "x": 0, "y": 0, "width": 1920, "height": 1080},
    {"name": "customer", "x": 1920, "y": 0, "width": 1280, "height": 1024}]})");
  std::string platform = "offscreen:configfile=" + (dir / "screens.json").string();
  int argc = 3;
  char name[] = "error_box_test";
  char platform_option[] = "-platform";
  char* argv[] = {name, platform_option, platform.data(), nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  QCursor::setPos(QPoint(2500, 500));
  QRect shown;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    shown = box->frameGeometry();
    box->close();
  });
  show("The browser quit at once.\n\nSee log: /x/log/20261412.log");
  const QRect primary(0, 0, 1920, 1080);
  EXPECT_TRUE(primary.contains(shown)) << shown.x() << "," << shown.y();
  EXPECT_LE((shown.center() - primary.center()).manhattanLength(), 2) << shown.x() << "," << shown.y();
}

}  // namespace
}  // namespace tavelo::error_box
