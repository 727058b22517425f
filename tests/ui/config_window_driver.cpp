// Drives the real config window the way a user does, for the whole-journey runs:
//   config_window_driver <form.json> <button> <dialogs.txt>
// It starts like tavelo-config (its log, the desktop's monitors, config.json of its install folder),
// fills the form from form.json through the window's own controls, clicks the button ("save_btn",
// "save_test_btn" or "update_btn"), writes every dialog to dialogs.txt as a line "kind|title|text"
// (line breaks as "\n"; standard output is the browsers' too),
// answers yes to every question (and Discard when closing asks to save), and closes the window once
// no dialog has come for a while.
//   form.json: {"browser": "chrome", "startup": true, "delay": "3",
//               "screens": [{"name": ..., "url": ..., "monitor": 1, "window_mode": ..., "open_as": ...}]}
// Members that are left out keep what the window shows. With "update", Update checks and installs
// from a server of the test's own instead of this build's download location:
//   "update": {"base": "https://127.0.0.1:PORT/folder", "ca_file": ..., "public_keys": "RW...",
//              "temp_root": ...}
// While an update runs (the Update button disabled) the window is not closed for quiet. When the
// driver closes the window itself it says so on standard error, so a run can tell that the window
// had stayed open.
// Started without arguments, as the update helper starts the config program again after a failed
// installation, it starts as tavelo-config does (its log, an interrupted update finished, what the
// helper handed over) and writes the window's dialogs to the file named by
// TAVELO_TEST_RESTART_DIALOGS, then closes the window.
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

#include "core/config/config_file.hpp"
#include "core/platform/app_log.hpp"
#include "core/update/updater.hpp"
#include "ui/app_icon.hpp"
#include "ui/config_app.hpp"
#include "ui/desktop.hpp"
#include "ui/dialogs.hpp"
#include "ui/form_fields.hpp"
#include "ui/update_flow.hpp"
#include "window_controls.hpp"

namespace {

using tavelo::ConfigApp;
using tavelo::Json;
using tavelo::testing::control;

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
  if (form.contains("browser")) select(control<QComboBox>(window, "browser_combo"), form["browser"]);
  if (form.contains("startup"))
    control<QRadioButton>(window, form["startup"].get<bool>() ? "startup_radio" : "manual_radio")->click();
  if (form.contains("delay"))
    control<tavelo::DelaySpinBox>(window, "open_delay_spin")->set_text_value(qs(form["delay"].get<std::string>()));
  if (!form.contains("screens")) return;
  const Json& screens = form["screens"];
  while (tavelo::testing::screen_rows(window).size() < screens.size())
    control<QPushButton>(window, "add_screen_btn")->click();
  while (tavelo::testing::screen_rows(window).size() > screens.size())
    tavelo::testing::screen_rows(window).back().remove->click();
  for (size_t i = 0; i < screens.size(); ++i) {
    const tavelo::testing::ScreenRowControls row = tavelo::testing::screen_rows(window)[i];
    const Json& screen = screens[i];
    if (screen.contains("name")) row.name->setText(qs(screen["name"].get<std::string>()));
    if (screen.contains("url")) row.url->setText(qs(screen["url"].get<std::string>()));
    if (screen.contains("monitor")) select(row.monitor, screen["monitor"]);
    if (screen.contains("window_mode")) select(row.window_mode, screen["window_mode"]);
    if (screen.contains("open_as")) select(row.open_as, screen["open_as"]);
    if (screen.contains("enabled")) row.enabled->setChecked(screen["enabled"].get<bool>());
  }
}

// Runs the window's updates against the test's server, with the test's key and temporary folder.
void use_test_update_location(ConfigApp& window, const Json& update) {
  namespace updater = tavelo::updater;
  updater::UpdateSettings settings;
  settings.base = update.at("base").get<std::string>();
  settings.public_keys = update.at("public_keys").get<std::string>();
  settings.http.ca_file = update.at("ca_file").get<std::string>();
  settings.temp_root = update.value("temp_root", std::string());
  control<tavelo::UpdateFlow>(window, "update_flow")
      ->set_runner([settings](updater::OnStatus on_status, updater::OnDone on_done, updater::Mode mode,
                              std::optional<updater::ReleaseInfo> release) {
        updater::run_update_in_background(std::move(on_status), std::move(on_done), mode, std::move(release), settings);
      });
}

// The config program as the update helper starts it again: the window shows what the helper handed
// over, and its dialogs go to `dialogs_path`.
int restarted(int argc, char** argv, const char* dialogs_path) {
  tavelo::app_log::setup_logging_or_continue("config");
  tavelo::updater::finish_interrupted_update();
  const std::optional<tavelo::FailedUpdate> failed = tavelo::config_app::take_failed_update();
  QApplication application(argc, argv);
  ConfigApp window;
  std::ofstream dialogs_file(dialogs_path);
  window.presenter = [&](QWidget*, const tavelo::dialogs::Message& message) {
    dialogs_file << message.title << '|' << one_line(message.text) << std::endl;
    return true;
  };
  window.show();
  QTimer::singleShot(500, &window, [&] {
    if (failed) window.show_failed_update(*failed);
    window.close();
  });
  application.exec();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dialogs_path = std::getenv("TAVELO_TEST_RESTART_DIALOGS"); argc == 1 && dialogs_path)
    return restarted(argc, argv, dialogs_path);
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
  tavelo::app_icon::install_window_icon();
  ConfigApp window;
  if (form.contains("update")) use_test_update_location(window, form["update"]);
  QTimer quiet;  // closes the window once nothing has happened for a while
  quiet.setSingleShot(true);
  quiet.setInterval(3000);
  QObject::connect(&quiet, &QTimer::timeout, &window, [&] {
    if (!control<QPushButton>(window, "update_btn")->isEnabled()) {  // an update check or download runs
      quiet.start();
      return;
    }
    std::cerr << "config_window_driver: no dialog for a while; closing the window" << std::endl;
    window.close();
  });
  window.presenter = [&](QWidget*, const tavelo::dialogs::Message& message) -> tavelo::dialogs::Answer {
    static const char* const kinds[] = {"information", "warning", "error", "question", "save_question"};
    dialogs_file << kinds[static_cast<int>(message.kind)] << '|' << message.title << '|' << one_line(message.text)
                 << std::endl;
    quiet.start();
    if (message.kind == tavelo::dialogs::Kind::save_question) return tavelo::dialogs::Choice::discard;
    return true;
  };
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
