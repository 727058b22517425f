// Login autostart of the launcher: an XDG autostart desktop entry (plus a block in Hyprland's
// autostart.lua when Hyprland is in use or configured) everywhere but Windows, and a shortcut in the
// user's Startup folder on Windows. Only per-user files under the home directory are written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/platform/process.hpp"

namespace tavelo::startup {

inline constexpr std::string_view LINUX_DESKTOP_NAME = "tavelo.desktop";
inline constexpr std::string_view WIN_LNK_NAME = "Tavelo.lnk";
inline constexpr std::string_view LEGACY_DESKTOP_NAME = "quenrick.desktop";
inline constexpr std::string_view LEGACY_LNK_NAME = "Quenrick.lnk";

inline constexpr std::string_view HYPR_BEGIN = "-- TAVELO BEGIN";
inline constexpr std::string_view HYPR_END = "-- TAVELO END";
inline constexpr std::string_view LEGACY_HYPR_BEGIN = "-- QUENRICK BEGIN";
inline constexpr std::string_view LEGACY_HYPR_END = "-- QUENRICK END";

// Registers (true) or removes (false) the login autostart. A failure is logged as
// "Autostart update failed" and then reaches the caller unchanged.
void apply(bool open_on_startup);
// Writes the autostart artefacts; returns the Startup shortcut on Windows, the desktop entry elsewhere.
// When the launcher's path holds a percent sign and the entry does not start it through uwsm-app,
// it fails once everything is written: GLib's launcher cannot start such an entry.
std::filesystem::path enable();
// Removes the autostart artefacts, those under the legacy names included.
void disable();

// Everything the operations read from the outside world, so that tests can point them at a
// temporary home, a temporary PATH and the Windows side.
struct Context {
  Platform platform = Platform::other;
  Environment env;               // HYPRLAND_INSTANCE_SIGNATURE and PATH (for program searches) are read
  std::filesystem::path home;    // the user's home directory
  std::filesystem::path target;  // what starts at login: the launcher
  std::filesystem::path omarchy_share = "/usr/share/omarchy";
  // Runs `powershell` on Windows.
  std::function<process::Result(const std::vector<std::string>&)> run = [](const std::vector<std::string>& argv) {
    return process::run(argv);
  };
};

// The context of the running program: its platform, environment, home directory and launcher.
Context process_context();

void apply(const Context& ctx, bool open_on_startup);
std::filesystem::path enable(const Context& ctx);
void disable(const Context& ctx);

// The parts of the operations above, exposed for the tests.
std::filesystem::path _enable_linux_xdg(const Context& ctx, const std::filesystem::path& target);
std::filesystem::path _enable_windows(const Context& ctx, const std::filesystem::path& target);
std::filesystem::path _enable_hyprland(const Context& ctx, const std::filesystem::path& target);
void _disable_hyprland(const Context& ctx);
void _reload_hyprland(const Context& ctx);
bool _uses_omarchy(const Context& ctx);
std::string _hypr_exec_line(const Context& ctx, const std::filesystem::path& target);
std::optional<std::filesystem::path> _which(const Context& ctx, std::string_view program);

std::filesystem::path _autostart_dir(const std::filesystem::path& home);
std::filesystem::path _startup_folder(const std::filesystem::path& home);
std::filesystem::path _hypr_dir(const std::filesystem::path& home);

// Text builders.
std::string _desktop_quote(std::string_view value);
// The escaping of a desktop entry's string values: backslash, newline, tab and carriage return.
std::string _desktop_escape(std::string_view value);
std::string _desktop_entry_text(std::string_view exec, std::string_view directory);
std::string _shell_quote(std::string_view value);
// A PowerShell single-quoted string: the apostrophe and the typographic single quotes doubled.
std::string _ps_quote(std::string_view value);
std::string _ps_script(std::string_view lnk, std::string_view target, std::string_view workdir);
std::vector<std::string> _ps_command(const std::string& script);
// The file text with every autostart block removed and, when `inner` is given, a block holding it
// appended at the end.
std::string _replace_hypr_block(std::string_view existing, std::optional<std::string_view> inner);
// The blocks of `begin` and `end` in the text as [start, stop) byte ranges, in order. A marker is a
// whole line that holds nothing but the marker text and white space around it; marker text inside
// another line is the user's text. The markers of each kind (ours and the legacy ones) pair like
// brackets; a block is a pair with no marker of any kind between its two markers and no pair of any
// kind around it, and runs from the start of its begin marker's line to the end of its end
// marker's line, line feed included. Stray markers, pairs around other markers and pairs inside
// others are the user's text. Removing the blocks (of either kind, in any order) leaves a text
// that has none.
std::vector<std::pair<std::size_t, std::size_t>> _block_spans(std::string_view text, std::string_view begin,
                                                              std::string_view end);
// The text without the white space at its ends, as a script language sees white space (ASCII white
// space, the ASCII separators, the Unicode spaces): how a marker line is trimmed.
std::string_view _strip_spaces(std::string_view text);
// The text without its blocks (see _block_spans); nothing else is removed.
std::string _remove_blocks(std::string_view text, std::string_view begin, std::string_view end);

}  // namespace tavelo::startup
