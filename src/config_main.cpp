// tavelo-config: the config window.
#include "core/platform/platform.hpp"
#include "ui/command_line.hpp"
#include "ui/config_app.hpp"

int main(int argc, char** argv) {
  // Core dumps are turned off before any argument is handled. A value from handle ends the program
  // with that exit code; without one the window starts.
  tavelo::disable_core_dumps();
  if (const auto exit_code = tavelo::command_line::handle(tavelo::command_line::Program::config, argc, argv))
    return *exit_code;
  return tavelo::config_app::main(argc, argv);
}
