// The launcher's error box: the one way the launcher program tells the user what went wrong.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/platform/platform.hpp"

namespace tavelo::error_box {

inline constexpr std::string_view TITLE = "Velkor";

// Shows `text` in a modal error box titled TITLE that stays above other windows, and returns once
// the user has closed it. The program needs no window of its own: a widget application is created
// for the box when there is none. When no display can be used (checked in bounded time before any
// Qt application object is made), Qt's platform is one without a display (offscreen, minimal: a box
// there would wait for ever) or the box cannot be shown, "{TITLE}: {text}" and a line break go to
// standard error instead; when Qt's platform plugin fails to connect after all, that line is written
// and the program ends with exit code 1 rather than aborting. Whether a display can be used is read
// from `env` (in the overload without one, the program's environment with Qt's -platform and
// -display options of the command line in place of QT_QPA_PLATFORM and DISPLAY).
void show(const std::string& text, const Environment& env);
void show(const std::string& text);

// Runs a program's `body` and gives its exit code; an error it lets through is logged as
// "{what}: …", shown with the pointer to the log, and gives exit code 1. `unknown` is the sentence
// for an error that carries no text.
int run_saying_errors(std::string_view what, std::string_view unknown, const std::function<int()>& body);

}  // namespace tavelo::error_box
