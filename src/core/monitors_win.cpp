#ifdef _WIN32

#include "core/monitors.hpp"

namespace tavelo::monitors {

// A Windows session always has its desktop.
bool _display_usable(const Environment&) { return true; }

}  // namespace tavelo::monitors

#endif
