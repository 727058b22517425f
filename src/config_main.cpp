// tavelo-config: the config window.
#include "core/platform/platform.hpp"
#include "ui/config_app.hpp"

int main(int argc, char** argv) {
  tavelo::disable_core_dumps();
  return tavelo::config_app::main(argc, argv);
}
