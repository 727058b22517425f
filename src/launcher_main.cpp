// tavelo: the launcher.
#include <exception>
#include <iostream>

#include "core/platform/app_log.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/text.hpp"
#include "ui/launcher_app.hpp"

int main() {
  tavelo::disable_core_dumps();
  try {
    tavelo::app_log::setup_logging("launcher");
  } catch (const std::exception& e) {
    std::cerr << tavelo::text::escape_controls(e.what(), tavelo::text::LineFeeds::keep) << '\n';
    return 1;
  }
  return tavelo::launcher_app::run(tavelo::launcher_app::process_context());
}
