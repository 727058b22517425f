/*
 * Goes through a fixed series of steps: read the configuration, validate it, ask the display, take
 * the launch lock, start the browsers. The first step that fails is logged, shown through the
 * context and turned into exit code 1, and nothing after it runs. Screens that are already open
 * count as success.
 */
#include "ui/launcher_app.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "core/config/config_file.hpp"
#include "core/launch/browser.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/placement/monitors.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/version.hpp"
#include "ui/desktop.hpp"
#include "ui/error_box.hpp"

namespace tavelo::launcher_app {

namespace {

// Shows one failure through the context, with a pointer to today's log.
void show_error(const Context& ctx, const std::string& message) { ctx.show_error(app_log::with_log_tail(message)); }

}  // namespace

Context process_context() {
  return {.config_path = paths::config_path(),
          .launch = desktop::launch_context(),
          .show_error = [](const std::string& text) { error_box::show(text); },
          .display_answers = [] { return desktop::named_display_answers(); }};
}

int run(const Context& ctx) {
  auto logger = app_log::get_logger();
  logger->info("Launcher starting (version {})", reported_version());
  AppConfig cfg;
  try {
    cfg = load_config(ctx.config_path);
  } catch (const ConfigNotFoundError&) {
    // Caught ahead of the general handler because a missing file calls for other advice than a
    // broken one.
    logger->error("No config.json at {}", utf8(ctx.config_path));
    show_error(ctx, "No config.json found. Run the Config app first.");
    return 1;
  } catch (const std::exception& e) {
    app_log::log_exception("Could not read config.json", e);
    show_error(ctx, std::string("Could not read config.json:\n") + e.what());
    return 1;
  }
  if (const std::vector<std::string> errors = cfg.validate(); !errors.empty()) {
    // The same list is joined twice: with semicolons for the log, with line breaks for the box.
    logger->error("Config invalid: {}", fmt::join(errors, "; "));
    show_error(ctx, fmt::format("Config is invalid:\n{}\n\nRun the Config app.", fmt::join(errors, "\n")));
    return 1;
  }
  // The function is tested before the call, since calling an empty std::function throws.
  if (ctx.display_answers && !ctx.display_answers()) {
    logger->error("{}", monitors::NO_DISPLAY_MESSAGE);
    show_error(ctx, std::string(monitors::NO_DISPLAY_MESSAGE));
    return 1;
  }
  try {
    // One launch at a time: a second one waits for the first, and then finds its screens open.
    const auto lock = browser::lock_launches(ctx.launch, browser::launch_time_bound(cfg));
    // Thrown so that the general handler below logs and shows it like other launch failures.
    if (!lock) throw std::runtime_error(browser::STILL_LAUNCHING_MESSAGE);
    // Asked only under the lock, which is held until the screens are launched; an earlier answer
    // could be outdated by a launch still in progress.
    if (browser::running_browser(ctx.launch)) {
      logger->info("Screens are already open");
      return 0;
    }
    browser::launch_screens(ctx.launch, cfg);
  } catch (const browser::BrowserNotFoundError& e) {
    app_log::log_exception("Browser not found", e);
    show_error(ctx, e.what());
    return 1;
  } catch (const std::exception& e) {
    app_log::log_exception("Launch failed", e);
    show_error(ctx, e.what());
    return 1;
  }
  logger->info("Launcher finished successfully");
  return 0;
}

}  // namespace tavelo::launcher_app
