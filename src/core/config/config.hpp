// The configuration: which browser, whether the screens open at login, the pause between screens,
// and the ordered screens. Records, validation, and reading and writing config.json (its JSON side
// is in config_file.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/paths.hpp"
#include "core/vocabulary/screens.hpp"

namespace tavelo {

inline constexpr std::array<std::string_view, 3> ALLOWED_BROWSERS{"edge", "chrome", "brave"};
inline constexpr std::array<std::string_view, 2> ALLOWED_WINDOW_MODES{"fullscreen", "maximized"};
inline constexpr std::array<std::string_view, 2> ALLOWED_OPEN_AS{"window", "tab"};
inline constexpr double DEFAULT_OPEN_DELAY_SECONDS = 0.4;
inline constexpr double MAX_OPEN_DELAY_SECONDS = 120.0;
// The most screens a configuration may have: the config window shows that many in well under a
// second, and a launch opens them in a few minutes.
inline constexpr std::size_t MAX_SCREENS = 64;

// A screen keeps the texts of config.json and the form; the accessors read them into values.
struct ScreenConfig {
  std::string name;
  std::string url;
  int monitor = 0;
  std::string window_mode = "fullscreen";
  std::string open_as = "window";
  bool enabled = true;

  // `window_mode` as a value: maximized for "maximized", full screen for every other text.
  WindowMode effective_window_mode() const;
  // `open_as` as a value: a tab for "tab", a window for every other text.
  OpenAs effective_open_as() const;
  bool operator==(const ScreenConfig&) const = default;
};

// The two screens of a new configuration: cashier on monitor 0, customer on monitor 1.
std::vector<ScreenConfig> default_screens();

// What a check holds a configuration to: a stored one as the launcher reads it, or one about to be
// saved, whose URLs must also name a page (http://, https:// or file://). Stations whose stored
// URL has no scheme keep opening it; the window asks for one at the next Save.
enum class Check { stored, before_save };

struct AppConfig {
  std::string browser = "edge";
  bool open_on_startup = false;
  double open_delay_seconds = DEFAULT_OPEN_DELAY_SECONDS;
  std::vector<ScreenConfig> screens = default_screens();

  // The problems, as sentences for the user, in a fixed order; empty when valid.
  std::vector<std::string> validate(Check check = Check::stored) const;
  bool operator==(const AppConfig&) const = default;
};

bool is_allowed(std::span<const std::string_view> values, std::string_view value);

// The sentence for a configuration of `count` screens, more than MAX_SCREENS (validate says it too).
std::string too_many_screens_message(std::size_t count);

// An encrypted configuration cannot be read (no key, wrong key, damaged envelope). The message is
// the sentence for the user.
class ConfigSecurityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The configuration file does not exist; the message is its path.
class ConfigNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The open delay as the window shows it: "0.4", "2.0", "1e-05", the shortest text that reads back
// as the same number, whole numbers with ".0".
std::string delay_text(double seconds);

}  // namespace tavelo
