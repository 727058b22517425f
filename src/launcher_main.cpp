// tavelo: the launcher.
#include <exception>
#include <iostream>

#include "core/platform/app_log.hpp"
#include "ui/command_line.hpp"
#include "ui/launcher_app.hpp"

int main(int argc, char** argv) {
  if (const auto exit_code = tavelo::command_line::handle(tavelo::command_line::Program::launcher, argc, argv))
    return *exit_code;
  try {
    tavelo::app_log::setup_logging("launcher");
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return tavelo::launcher_app::run(tavelo::launcher_app::process_context());
}
