// Drives the real config window the way a user does, for the whole-journey runs:
//   config_window_driver <form.json> <button> <dialogs.txt>
// It starts like tavelo-config (its log, the desktop's monitors, config.json of its install folder),
// fills the form from form.json through the window's own controls, clicks the button ("save_btn",
// "save_test_btn" or "update_btn"), writes every dialog to dialogs.txt as a line "kind|title|text"
// (line breaks as "\n"; standard output is the browsers' too),
// answers yes to every question, and closes the window once no dialog has come for a while.
//   form.json: {"browser": "chrome", "startup": true, "delay": "3",
//               "screens": [{"name": ..., "url": ..., "monitor": 1, "window_mode": ..., "open_as": ...}]}
// Members that are left out keep what the window shows.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/app_log.hpp"
#include "ui/config_app.hpp"
#include "ui/desktop.hpp"
#include "ui/dialogs.hpp"

namespace {

using tavelo::ConfigApp;
using tavelo::Json;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string one_line(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "\\n");
  return text;
}

void select(QComboBox* combo, const Json& value) {
  const int index = value.is_number_integer() ? value.get<int>() : combo->findText(qs(value.get<std::string>()));
  if (index < 0 || index >= combo->count()) throw std::runtime_error("no choice " + value.dump());
  combo->setCurrentIndex(index);
}

void fill(ConfigApp& window, const Json& form) {
  if (form.contains("browser")) select(window.browser_combo, form["browser"]);
  if (form.contains("startup")) (form["startup"].get<bool>() ? window.startup_radio : window.manual_radio)->click();
  if (form.contains("delay")) window.open_delay_spin->set_text_value(qs(form["delay"].get<std::string>()));
  if (!form.contains("screens")) return;
  const Json& screens = form["screens"];
  while (window._screen_rows.size() < screens.size()) window.add_screen_btn->click();
  while (window._screen_rows.size() > screens.size()) window._screen_rows.back()->remove_btn->click();
  for (size_t i = 0; i < screens.size(); ++i) {
    tavelo::ScreenRow& row = *window._screen_rows[i];
    const Json& screen = screens[i];
    if (screen.contains("name")) row.name_edit->setText(qs(screen["name"].get<std::string>()));
    if (screen.contains("url")) row.url_edit->setText(qs(screen["url"].get<std::string>()));
    if (screen.contains("monitor")) select(row.monitor_combo, screen["monitor"]);
    if (screen.contains("window_mode")) select(row.window_mode_combo, screen["window_mode"]);
    if (screen.contains("open_as")) select(row.open_as_combo, screen["open_as"]);
    if (screen.contains("enabled")) row.enabled_check->setChecked(screen["enabled"].get<bool>());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: config_window_driver <form.json> <button> <dialogs.txt>\n";
    return 2;
  }
  std::ifstream form_file(argv[1]);
  std::stringstream form_text;
  form_text << form_file.rdbuf();
  const Json form = Json::parse(form_text.str());
  const std::string button = argv[2];
  std::ofstream dialogs_file(argv[3]);

  tavelo::app_log::setup_logging("config");
  QApplication application(argc, argv);
  tavelo::desktop::install_desktop_monitor_source();
  ConfigApp window;
  QTimer quiet;  // closes the window once nothing has happened for a while
  quiet.setSingleShot(true);
  quiet.setInterval(3000);
  QObject::connect(&quiet, &QTimer::timeout, &window, &QWidget::close);
  tavelo::dialogs::ScopedPresenter presenter([&](QWidget*, const tavelo::dialogs::Message& message) {
    static const char* const kinds[] = {"information", "warning", "error", "question"};
    dialogs_file << kinds[static_cast<int>(message.kind)] << '|' << message.title << '|' << one_line(message.text)
                 << std::endl;
    quiet.start();
    return true;
  });
  window.show();
  int status = 0;
  QTimer::singleShot(1000, &window, [&] {
    try {
      fill(window, form);
      QPushButton* target = window.findChild<QPushButton*>(qs(button));
      if (!target) throw std::runtime_error("no button " + button);
      target->click();
    } catch (const std::exception& error) {
      std::cerr << "config_window_driver: " << error.what() << '\n';
      status = 1;
    }
    quiet.start();
  });
  application.exec();
  tavelo::app_log::get_logger()->info("Config app closed");
  return status;
}
