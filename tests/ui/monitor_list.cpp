// Prints the monitor list one of the two programs works with, one label per line, for the
// whole-program runs (tests/e2e) that compare them on a real desktop:
//   monitor_list launcher   read as the launcher reads it (no application object while listing)
//   monitor_list config     the entries of a screen row's monitor chooser in the config window, built
//                           as tavelo-config builds it
// It belongs in a packaged install folder: the config window loads that folder's config.json.
#include <QApplication>
#include <QComboBox>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/placement/monitors.hpp"
#include "core/platform/app_log.hpp"
#include "ui/config_app.hpp"
#include "ui/desktop.hpp"

namespace {

int print_launcher_list() {
  tavelo::app_log::setup_logging("launcher");
  for (const tavelo::monitors::Monitor& monitor : tavelo::monitors::list_monitors(tavelo::desktop::launch_context()))
    std::cout << monitor.label() << '\n';
  return 0;
}

int print_config_window_list(int argc, char** argv) {
  tavelo::app_log::setup_logging("config");
  QApplication application(argc, argv);
  tavelo::ConfigApp window;
  const QComboBox* chooser = window.findChild<QComboBox*>("monitor_combo");
  if (!chooser) throw std::runtime_error("the window shows no screen row");
  for (int i = 0; i < chooser->count(); ++i) std::cout << chooser->itemText(i).toStdString() << '\n';
  if (!window.status().empty()) std::cerr << "monitor_list: " << window.status() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc == 2 ? argv[1] : "";
  try {
    if (program == "launcher") return print_launcher_list();
    if (program == "config") return print_config_window_list(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "monitor_list: " << error.what() << '\n';
    return 1;
  }
  std::cerr << "usage: monitor_list launcher|config\n";
  return 2;
}
