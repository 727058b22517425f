// tavelo-config: the config window.
#include "ui/config_app.hpp"

int main(int argc, char** argv) { return tavelo::config_app::main(argc, argv); }
