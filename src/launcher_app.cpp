// tavelo: the launcher.
#include <exception>
#include <iostream>

#include "core/platform/app_log.hpp"
#include "ui/launcher.hpp"

// Logging is set up first; when that throws, the reason goes to standard error and nothing is
// launched.
int main() {
  try {
    tavelo::app_log::setup_logging("launcher");
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return tavelo::launcher::run(tavelo::launcher::process_context());
}
