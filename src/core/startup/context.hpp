// What the autostart operations read from the outside world, so that tests can point them at a
// temporary home, a temporary PATH and the Windows side.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/process.hpp"

namespace tavelo::startup {

struct Context {
  Platform platform = Platform::other;
  Environment env;             // XDG_CONFIG_HOME, HYPRLAND_INSTANCE_SIGNATURE and PATH (for program searches) are read
  std::filesystem::path home;  // the user's home directory
  std::filesystem::path target;  // what starts at login: the launcher
  std::filesystem::path omarchy_share = "/usr/share/omarchy";
  // Runs `powershell` on Windows.
  std::function<process::Result(const std::vector<std::string>&)> run = [](const std::vector<std::string>& argv) {
    return process::run(argv);
  };
  // Reaches the running Hyprland, which reloads autostart.lua after a change.
  std::function<hyprland::Hyprctl()> hyprctl = [] { return hyprland::system_hyprctl(); };
};

}  // namespace tavelo::startup
