// The XDG autostart desktop entry that starts the launcher at login on every desktop but Windows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/startup/context.hpp"

namespace tavelo::startup::desktop_entry {

inline constexpr std::string_view FILE_NAME = "tavelo.desktop";
inline constexpr std::string_view LEGACY_FILE_NAME = "quenrick.desktop";

// Where the entry is written: $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path
// (where the desktop looks for it), else ~/.config/autostart.
std::filesystem::path autostart_dir(const Context& ctx);
// Every folder an entry of ours may be in: the one above first, then ~/.config/autostart when that
// is another folder (an entry written before XDG_CONFIG_HOME was set).
std::vector<std::filesystem::path> autostart_dirs(const Context& ctx);

// Writes the entry that starts `target` (through uwsm-app when it is on PATH), readable by all;
// gives its path.
std::filesystem::path write(const Context& ctx, const std::filesystem::path& target);
// Removes the entry and the one under the legacy name from every folder of `autostart_dirs`,
// logging each removed.
void remove(const Context& ctx);
// GLib (and so GNOME's autostart) cannot start an entry whose program path holds a percent sign
// unless it starts it through uwsm-app: fails with the sentence that says so.
void check_startable(const Context& ctx, const std::filesystem::path& target);

// A string of the Exec key quoted for the desktop entry's Exec rules ("%" doubled).
std::string quote(std::string_view value);
// The escaping of a desktop entry's string values: backslash, newline, tab and carriage return.
std::string escape(std::string_view value);
// The whole entry, for an Exec line and a working folder.
std::string text(std::string_view exec, std::string_view directory);

}  // namespace tavelo::startup::desktop_entry
