#include "ui/desktop.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/platform/platform.hpp"
#include "ui/command_line.hpp"

namespace tavelo::desktop {

namespace {

std::vector<monitors::Monitor> screens_of_running_application() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  std::vector<monitors::Monitor> list;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    list.push_back({.index = static_cast<int>(list.size()),
                    .x = g.x(),
                    .y = g.y(),
                    .width = g.width(),
                    .height = g.height(),
                    .name = screen->name().toStdString(),
                    .is_primary = screen == primary});
  }
  return list;
}

// What names the display a Qt application opens.
constexpr std::array<std::string_view, 3> NAMING_VARIABLES{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

}  // namespace

bool display_usable() { return monitors::display_usable(command_line::qt_environment(current_environment())); }

bool named_display_answers() {
  const Environment env = command_line::qt_environment(current_environment());
  const bool named = std::any_of(NAMING_VARIABLES.begin(), NAMING_VARIABLES.end(), [&env](std::string_view name) {
    return !env_get(env, name, Platform::other).value_or("").empty();
  });
  return !named || monitors::display_usable(env);
}

std::vector<monitors::Monitor> qt_desktop_monitors() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    if (qobject_cast<QGuiApplication*>(app)) return screens_of_running_application();
    throw std::runtime_error(std::string(monitors::NO_DISPLAY_MESSAGE));  // a second application cannot be made
  }
  // Qt ends the process when it cannot open its display, so that is checked first.
  if (!display_usable()) throw std::runtime_error(std::string(monitors::NO_DISPLAY_MESSAGE));
  command_line::QtArgv qt_argv;  // Qt's own options of the command line
  // Only for this call: the programs create their own (widget) application later.
  QGuiApplication app(qt_argv.argc(), qt_argv.argv());
  return screens_of_running_application();
}

browser::LaunchContext launch_context() {
  browser::LaunchContext ctx = browser::process_launch_context();
  ctx.desktop_monitors = &qt_desktop_monitors;
  return ctx;
}

}  // namespace tavelo::desktop
