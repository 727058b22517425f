/*
 * Checks a configuration and supplies the default screens and a few texts for the user. The
 * validation gathers sentences instead of stopping at the first problem, except when the list of
 * screens is empty or too long. While walking the screens it remembers the names seen and the
 * monitors that already have a window, so the order of the list decides whether a tab is accepted.
 * Screens keep their stored texts, and the accessors convert them at each call.
 */
#include "core/config/config.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/platform/text.hpp"

namespace tavelo {

// The comparison is exact, so "Edge" is refused; config_from_dict lowers and trims the browser
// before it is checked here.
bool is_allowed(std::span<const std::string_view> values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

WindowMode ScreenConfig::effective_window_mode() const { return window_mode_of(window_mode); }

OpenAs ScreenConfig::effective_open_as() const { return open_as_of(open_as); }

std::vector<ScreenConfig> default_screens() {
  return {
      ScreenConfig{.name = "cashier", .url = "https://pos.example.com/cashier", .monitor = 0},
      ScreenConfig{.name = "customer", .url = "https://pos.example.com/customer-display", .monitor = 1},
  };
}

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char p, char c) { return p == lower(c); });
}

// A browser opens anything else as a search or an empty page, without a word.
bool has_page_scheme(std::string_view url) {
  return starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://") ||
         starts_with_ignoring_case(url, "file://");
}

}  // namespace

std::vector<std::string> AppConfig::validate(Check check) const {
  std::vector<std::string> errors;
  if (!is_allowed(ALLOWED_BROWSERS, browser)) errors.emplace_back("Browser must be Edge, Chrome, or Brave.");
  if (open_delay_seconds < 0)
    errors.emplace_back("Open delay must be 0 or greater.");
  else if (open_delay_seconds > MAX_OPEN_DELAY_SECONDS)
    errors.push_back(fmt::format("Open delay must be at most {} seconds.", static_cast<int>(MAX_OPEN_DELAY_SECONDS)));
  if (screens.empty()) {
    // Returning here also avoids a second sentence, because none_of below is true for an empty
    // list.
    errors.emplace_back("Add at least one screen.");
    return errors;
  }
  if (screens.size() > MAX_SCREENS) {
    errors.push_back(too_many_screens_message(screens.size()));
    return errors;
  }
  if (std::none_of(screens.begin(), screens.end(), [](const ScreenConfig& s) { return s.enabled; }))
    errors.emplace_back("Turn on at least one screen.");

  std::set<std::string> names;
  std::set<int> monitors_with_window;
  for (size_t i = 0; i < screens.size(); ++i) {
    const ScreenConfig& screen = screens[i];
    const std::string name = text::trim(screen.name);
    const std::string label = name.empty() ? fmt::format("Screen {}", i + 1) : name;
    if (name.empty()) {
      // An unnamed screen is not entered in `names`, so two of them are each told that a name is
      // required, not that they are duplicates. Names are compared trimmed and lowered: "Till" and
      // " till " collide.
      errors.push_back(fmt::format("Screen {}: name is required.", i + 1));
    } else if (!names.insert(text::lower(name)).second) {
      errors.push_back(fmt::format("Screen name '{}' is used more than once.", name));
    }
    const std::string url = text::trim(screen.url);
    // The URL is the browser's last argument: one that begins with "-" would be read as a switch,
    // and a control character (NUL above all) would cut or split it.
    if (url.empty())
      errors.push_back(fmt::format("{}: URL is required.", label));
    else if (url.front() == '-')
      errors.push_back(fmt::format("{}: URL must not start with '-'.", label));
    else if (text::has_control(url))
      errors.push_back(fmt::format("{}: URL must not contain control characters.", label));
    else if (check == Check::before_save && !has_page_scheme(url))
      errors.push_back(fmt::format("{}: URL must start with http://, https:// or file://.", label));
    if (screen.monitor < 0) errors.push_back(fmt::format("{}: monitor must be 0 or greater.", label));
    if (!is_allowed(ALLOWED_WINDOW_MODES, screen.window_mode))
      errors.push_back(fmt::format("{}: window mode must be Fullscreen or Maximized.", label));
    // A disabled screen has had its own fields checked by now, but it neither needs a window for
    // its tab nor provides one for later screens.
    if (!screen.enabled) continue;
    // A window on monitor 0 followed by a tab on monitor 0 passes; the reverse order fails, as
    // does a tab on monitor 1 when only monitor 0 has a window.
    if (screen.effective_open_as() == OpenAs::tab) {
      if (!monitors_with_window.contains(screen.monitor))
        errors.push_back(fmt::format(
            "{}: Open as Tab needs a Window on the same monitor above it in the list (and turned on).", label));
    } else {
      monitors_with_window.insert(screen.monitor);
    }
  }
  return errors;
}

std::string too_many_screens_message(std::size_t count) {
  return fmt::format("Use at most {} screens (this configuration has {}).", MAX_SCREENS, count);
}

std::string delay_text(double seconds) {
  std::string text = fmt::format("{}", seconds);
  // fmt writes 2.0 as "2", which holds digits only and gets ".0"; the point in "0.4" and the "e"
  // in "1e-05" keep those as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace tavelo
