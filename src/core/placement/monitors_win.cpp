#ifdef _WIN32

#include "core/placement/monitors.hpp"

namespace tavelo::monitors {

// A Windows session always has its desktop.
Display check_display(const Environment&, double) { return Display::usable; }
bool display_usable(const Environment&) { return true; }

// Windows has no X display.
bool x11_display_opens(const std::string&) { return false; }

}  // namespace tavelo::monitors

#endif
