// The launch's view of the outside world: the session context (see core/placement/session.hpp).
#pragma once

#include "core/placement/session.hpp"

namespace tavelo::browser {

using LaunchContext = session::Context;

// The running program's: its platform and environment, the desktop of its DISPLAY, the system
// clock and hyprctl; no desktop monitor list (the desktop layer adds Qt's).
LaunchContext process_launch_context();

}  // namespace tavelo::browser
