// The records that every layer speaks of: a monitor of the desktop, as every source of the monitor
// list reports it (Hyprland, X11, Windows, the desktop layer), and how a screen opens (its window
// mode and whether it is a window of its own or a tab). The configuration keeps the texts of
// config.json and the form; everything past the model reads them once into these values.
#pragma once

#include <string>
#include <string_view>

namespace tavelo {

enum class WindowMode { fullscreen, maximized };
enum class OpenAs { window, tab };

// "maximized" is maximized; every other text (the default "fullscreen" included) full screen.
constexpr WindowMode window_mode_of(std::string_view text) {
  return text == "maximized" ? WindowMode::maximized : WindowMode::fullscreen;
}
// "tab" is a tab; every other text a window.
constexpr OpenAs open_as_of(std::string_view text) { return text == "tab" ? OpenAs::tab : OpenAs::window; }

constexpr std::string_view text_of(WindowMode mode) {
  return mode == WindowMode::maximized ? "maximized" : "fullscreen";
}
constexpr std::string_view text_of(OpenAs open_as) { return open_as == OpenAs::tab ? "tab" : "window"; }

}  // namespace tavelo

namespace tavelo::monitors {

struct Monitor {
  int index = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name{};
  bool is_primary = false;

  // "Monitor 0 HDMI-A-1: 800×600 at (0, 0) — primary"
  std::string label() const;
  bool operator==(const Monitor&) const = default;
};

}  // namespace tavelo::monitors
