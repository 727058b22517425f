/*
 * Reloads Hyprland and reads its configuration errors by running hyprctl; neither request checks
 * available() itself.
 */
#include "core/hyprland.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace tavelo::hyprland {

bool available() {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  // An empty signature counts as unset, and hyprctl is looked up only once that test passes.
  return signature && *signature && process::which("hyprctl").has_value();
}

process::Result _run_hyprctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"hyprctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::run(argv);
}

void reload() { _run_hyprctl({"reload"}); }

std::string config_errors() { return text::trim(_run_hyprctl({"configerrors"}).out); }

}  // namespace tavelo::hyprland
