// How a screen opens: its window mode and whether it is a window of its own or a tab. The
// configuration keeps the texts of config.json and the form; everything past the model reads them
// once into these values.
#pragma once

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
