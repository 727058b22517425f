// How the config file's document is read and written, for config_file.cpp and its own tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_file.hpp"

namespace tavelo {

namespace detail {

// The delay, absent or unusable as 0.4; negative as 0.4; above the maximum as the maximum.
double _normalize_open_delay(const Json& value);
std::string _normalize_window_mode(const Json& value, std::string_view fallback);
std::string _normalize_open_as(const Json& value);
// The window mode of every screen that names none: from the top-level "window_mode" member, else
// from the top-level "fullscreen" member, else "fullscreen".
std::string _legacy_global_window_mode(const Json& document);
ScreenConfig _screen_from_data(const Json& data, const ScreenConfig& fallback, std::string_view default_window_mode);
std::vector<ScreenConfig> _screens_from_data(const Json& document);
// The file text of an envelope: two-space indentation, the platform's line ends, one at the end.
std::string _envelope_text(const Json& envelope, Platform platform);

}  // namespace detail

}  // namespace tavelo
