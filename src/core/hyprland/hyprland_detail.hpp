// The rules by which the Hyprland client reads one Lua evaluation, for its own tests only.
#pragma once

#include <string>

#include "core/hyprland/hyprland.hpp"

namespace tavelo::hyprland::detail {

// Evaluates one Lua text. Returns false when the compositor refuses to evaluate Lua at all (a
// classic configuration, or a hyprctl without "eval"); fails with hyprctl's message when it ends
// with a non-zero exit status.
bool _eval_lua(const Hyprctl& hyprctl, const std::string& code);

}  // namespace tavelo::hyprland::detail
