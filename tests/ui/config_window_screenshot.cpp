// Opens the config window on a given config.json with two sample monitors and saves a picture of it:
//   config_window_screenshot <config.json> <picture.png>
// Used by scripts/screenshot-config.sh under a virtual display; it writes no log and no config.
#include <QApplication>
#include <QTimer>
#include <iostream>

#include "ui/config_app.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: config_window_screenshot <config.json> <picture.png>\n";
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[2]);
  QApplication application(argc, argv);
  const std::vector<tavelo::monitors::Monitor> monitors{
      {.index = 0, .x = 0, .y = 0, .width = 1920, .height = 1080, .name = "HDMI-A-1", .is_primary = true},
      {.index = 1, .x = 1920, .y = 0, .width = 1280, .height = 1024, .name = "DP-1", .is_primary = false}};
  tavelo::ConfigApp window(argv[1], [&] { return monitors; });
  window.show();
  int result = 1;
  // Well after the window has centred itself and the display has drawn it.
  QTimer::singleShot(1500, &window, [&] {
    result = window.grab().save(picture, "PNG") ? 0 : 1;
    if (result != 0) std::cerr << "cannot write " << argv[2] << '\n';
    application.quit();
  });
  application.exec();
  return result;
}
