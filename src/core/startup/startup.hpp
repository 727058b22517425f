// Login autostart of the launcher: an XDG autostart desktop entry (plus a block in Hyprland's
// autostart.lua when Hyprland is in use or configured) everywhere but Windows, and a shortcut in the
// user's Startup folder on Windows. Only per-user files under the home directory are written.
// The artefacts are modules of their own: desktop_entry.hpp, hyprland_autostart.hpp and
// windows_shortcut.hpp.
#pragma once

#include <filesystem>

#include "core/startup/context.hpp"

namespace tavelo::startup {

// Whether the launcher starts at login.
enum class Autostart { off, on };

// The context of the running program: its platform, environment, home directory and launcher.
Context process_context();

// Registers or removes the login autostart of the running program. A failure is logged as
// "Autostart update failed" and then reaches the caller unchanged.
void apply(Autostart autostart);
void apply(const Context& ctx, Autostart autostart);

// Writes the autostart artefacts; returns the Startup shortcut on Windows, the desktop entry elsewhere.
// When the launcher's path holds a percent sign and the entry does not start it through uwsm-app,
// it fails once everything is written: GLib's launcher cannot start such an entry.
std::filesystem::path enable(const Context& ctx);
// Removes the autostart artefacts, those under the legacy names included.
void disable(const Context& ctx);

}  // namespace tavelo::startup
