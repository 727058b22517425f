// The configuration: which browser, whether the screens open at login, the pause between screens,
// and the ordered screens. Records, validation, and the config.json file.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/paths.hpp"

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

// The file config.json: always written as an encrypted envelope; read as an envelope or as a plain
// document, the older two-screen layout and the older single window mode included.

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

// False for null, false, 0, "", [] and {}; true for everything else.
bool json_truth(const Json& value);

// Reads and normalises the file; not validated. Throws ConfigNotFoundError for a missing file.
AppConfig load_config(const std::filesystem::path& path = paths::config_path());
// As load_config, but the first-run defaults when the file is missing.
AppConfig load_config_or_default(const std::filesystem::path& path = paths::config_path());
// From config.example.json when it exists (read as a plain document), else the built-in defaults.
AppConfig default_config();
AppConfig default_config(const std::filesystem::path& example);
// Writes the configuration encrypted, replacing the file in one step; returns the path.
std::filesystem::path save_config(const AppConfig& config, const std::filesystem::path& path = paths::config_path());

enum class Decrypt { no, yes };
// The JSON object in the file, an envelope decrypted when asked.
Json load_json_file(const std::filesystem::path& path, Decrypt decrypt = Decrypt::yes);
// Any JSON object gives a configuration: each member is normalised on its own.
AppConfig config_from_dict(const Json& document);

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
// "0.4", "2.0", "1e-05": the shortest text that reads back as the same number, whole numbers with ".0".
std::string _delay_text(double seconds);

}  // namespace detail
}  // namespace tavelo
