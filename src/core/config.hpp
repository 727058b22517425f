// The configuration: which browser, whether the screens open at login, the pause between screens,
// and the ordered screens. Records, validation, and the config.json file.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavelo {

using Json = nlohmann::ordered_json;

inline constexpr std::array<std::string_view, 3> ALLOWED_BROWSERS{"edge", "chrome", "brave"};
inline constexpr std::array<std::string_view, 2> ALLOWED_WINDOW_MODES{"fullscreen", "maximized"};
inline constexpr std::array<std::string_view, 2> ALLOWED_OPEN_AS{"window", "tab"};
inline constexpr double DEFAULT_OPEN_DELAY_SECONDS = 0.4;
inline constexpr double MAX_OPEN_DELAY_SECONDS = 120.0;

struct ScreenConfig {
  std::string name;
  std::string url;
  int monitor = 0;
  std::string window_mode = "fullscreen";
  std::string open_as = "window";
  bool enabled = true;

  // `open_as` when it is one of ALLOWED_OPEN_AS, else "window".
  std::string_view effective_open_as() const;
  bool operator==(const ScreenConfig&) const = default;
};

// The two screens of a new configuration: cashier on monitor 0, customer on monitor 1.
std::vector<ScreenConfig> _default_screens();

struct AppConfig {
  std::string browser = "edge";
  bool open_on_startup = false;
  double open_delay_seconds = DEFAULT_OPEN_DELAY_SECONDS;
  std::vector<ScreenConfig> screens = _default_screens();

  // The problems, as sentences for the user, in a fixed order; empty when valid.
  std::vector<std::string> validate() const;
  // The plain document that config.json stores (not validated).
  Json to_dict() const;
  bool operator==(const AppConfig&) const = default;
};

bool is_allowed(std::span<const std::string_view> values, std::string_view value);

}  // namespace tavelo
