// tavelo: the launcher.
#include <exception>
#include <iostream>

#include "core/platform/app_log.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/text.hpp"
#include "core/update/updater.hpp"
#include "ui/command_line.hpp"
#include "ui/error_box.hpp"
#include "ui/launcher_app.hpp"

int main(int argc, char** argv) {
  tavelo::disable_core_dumps();
  // A command line that is answered or refused ends here, before the log is set up; a refusal
  // gives 2, and a text that cannot be printed gives 1.
  if (const auto exit_code = tavelo::command_line::handle(tavelo::command_line::Program::launcher, argc, argv))
    return *exit_code;
  try {
    tavelo::app_log::setup_logging_or_continue("launcher");
  } catch (const std::exception& e) {
    std::cerr << tavelo::text::escape_controls(e.what(), tavelo::text::LineFeeds::keep) << '\n';
    return 1;
  }
  return tavelo::error_box::run_saying_errors("Launch failed", "The launcher failed for an unknown reason.", [&] {
    // A replacement that was cut short is finished before any screen opens, and its result goes
    // straight to the restart, which takes the same arguments.
    tavelo::updater::restart_if_replaced(tavelo::updater::finish_interrupted_update(), argc, argv);
    return tavelo::launcher_app::run(tavelo::launcher_app::process_context());
  });
}
