// The launcher program: opens the configured screens once and ends with 0, or with 1 after telling
// the user what went wrong. The browsers it starts go on running.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <iostream>
#include <string>

#include "core/platform/app_log.hpp"
#include "core/launch/browser.hpp"
#include "core/config/config.hpp"
#include "core/platform/paths.hpp"
#include "ui/desktop.hpp"
#include "ui/error_box.hpp"

namespace tavelo::launcher_app {

// Shows one failure, with a pointer to today's log.
void _show_error(const std::string& message) {
  error_box::show(app_log::with_log_tail(message));
}

// The whole run once the log is set up; gives the exit code.
int _run() {
  auto logger = app_log::get_logger();
  logger->info("Launcher starting");
  const std::filesystem::path path = paths::config_path();
  AppConfig cfg;
  try {
    cfg = load_config(path);
  } catch (const ConfigNotFoundError&) {
    logger->error("No config.json at {}", utf8(path));
    _show_error("No config.json found. Run the Config app first.");
    return 1;
  } catch (const std::exception& e) {
    app_log::log_exception("Could not read config.json", e);
    _show_error(std::string("Could not read config.json:\n") + e.what());
    return 1;
  }
  if (const std::vector<std::string> errors = cfg.validate(); !errors.empty()) {
    logger->error("Config invalid: {}", fmt::join(errors, "; "));
    _show_error(fmt::format("Config is invalid:\n{}\n\nRun the Config app.", fmt::join(errors, "\n")));
    return 1;
  }
  desktop::install_desktop_monitor_source();
  try {
    browser::launch_screens(cfg);
  } catch (const browser::BrowserNotFoundError& e) {
    app_log::log_exception("Browser not found", e);
    _show_error(e.what());
    return 1;
  } catch (const std::exception& e) {
    app_log::log_exception("Launch failed", e);
    _show_error(e.what());
    return 1;
  }
  logger->info("Launcher finished successfully");
  return 0;
}

}  // namespace tavelo::launcher_app

int main() {
  try {
    tavelo::app_log::setup_logging("launcher");
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return tavelo::launcher_app::_run();
}
