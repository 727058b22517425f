// The launcher program's run: reads config.json, opens the configured screens once and gives the
// exit code, 0, or 1 after telling the user what went wrong. The browsers it starts go on running.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/launch/launch_context.hpp"

namespace tavelo::launcher_app {

// What the run reads and where it tells the user about a failure.
struct Context {
  std::filesystem::path config_path;
  browser::LaunchContext launch;
  // Shows one failure (its text ends with the pointer to today's log) and returns once it is seen.
  std::function<void(const std::string& text)> show_error;
  // Whether the display the desktop names answers, checked in bounded time before the launch lock is
  // taken, so that a display that never answers holds neither this run nor the ones after it. Not
  // set: no check.
  std::function<bool()> display_answers{};
};

// The running program's: the install directory's config.json, the desktop's launch context, the
// launcher's error box and the check of the named display.
Context process_context();

// The whole run once the log is set up; gives the exit code.
int run(const Context& ctx);

}  // namespace tavelo::launcher_app
