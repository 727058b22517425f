#ifdef _WIN32

#include "core/placement/monitors.hpp"

namespace tavelo::monitors {

// A Windows session always has its desktop.
bool _display_usable(const Environment&) { return true; }

// Windows has no XWayland.
std::optional<std::vector<Monitor>> _from_xwayland(const browser::LaunchContext&) { return std::nullopt; }
bool _xwayland_offered(const browser::LaunchContext&) { return false; }

}  // namespace tavelo::monitors

#endif
