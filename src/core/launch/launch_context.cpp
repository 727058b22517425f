/*
 * Builds a context by value from the running process; its desktop opener carries its own copy of
 * the environment.
 */
#include "core/launch/launch_context.hpp"

namespace tavelo::browser {

LaunchContext process_launch_context() {
  LaunchContext ctx{.platform = current_platform(), .env = current_environment()};
  ctx.open_desktop = [env = ctx.env] { return window_placement::open_desktop(env); };
  ctx.hyprctl = hyprland::system_hyprctl();
  return ctx;
}

}  // namespace tavelo::browser
