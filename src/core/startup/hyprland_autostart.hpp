// Our block in Hyprland's autostart.lua (~/.config/hypr/autostart.lua): the statement that starts
// the launcher when Hyprland starts, between marker lines, beside the user's own lines. Adding or
// removing it rewrites the file whole and has a running Hyprland reload it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/startup/context.hpp"

namespace tavelo::startup::hyprland_autostart {

inline constexpr std::string_view BEGIN = "-- TAVELO BEGIN";
inline constexpr std::string_view END = "-- TAVELO END";
inline constexpr std::string_view LEGACY_BEGIN = "-- QUENRICK BEGIN";
inline constexpr std::string_view LEGACY_END = "-- QUENRICK END";

// ~/.config/hypr
std::filesystem::path config_dir(const std::filesystem::path& home);
// Whether Hyprland runs (HYPRLAND_INSTANCE_SIGNATURE) or is configured for this user.
bool in_use(const Context& ctx);

// Replaces our block with one that starts `target`, creating the file when there is none; gives
// the file's path. Hyprland, when it runs, reloads; configuration errors it then reports fail.
std::filesystem::path write(const Context& ctx, const std::filesystem::path& target);
// Removes our blocks and the legacy ones; a file without a begin marker is not rewritten.
void remove(const Context& ctx);

// Whether the Omarchy setup is installed: its start function is used then.
bool uses_omarchy(const Context& ctx);
// The statement that starts `target`, in Omarchy's form or Hyprland's own.
std::string exec_line(const Context& ctx, const std::filesystem::path& target);
// A POSIX shell word that stands for the value.
std::string shell_quote(std::string_view value);

// The file text with every block of ours removed and, when `inner` is given, a block holding it
// appended at the end.
std::string replace_block(std::string_view existing, std::optional<std::string_view> inner);
// The blocks of `begin` and `end` in the text as [start, stop) byte ranges, in order. A marker is a
// whole line that holds nothing but the marker text and white space around it; marker text inside
// another line is the user's text. The markers of each kind (ours and the legacy ones) pair like
// brackets; a block is a pair with no marker of any kind between its two markers and no pair of any
// kind around it, and runs from the start of its begin marker's line to the end of its end
// marker's line, line feed included. Stray markers, pairs around other markers and pairs inside
// others are the user's text. Removing the blocks (of either kind, in any order) leaves a text
// that has none.
std::vector<std::pair<std::size_t, std::size_t>> block_spans(std::string_view text, std::string_view begin,
                                                             std::string_view end);
// The text without its blocks (see block_spans); nothing else is removed.
std::string remove_blocks(std::string_view text, std::string_view begin, std::string_view end);
// The text without the white space at its ends, as a script language sees white space (ASCII white
// space, the ASCII separators, the Unicode spaces): how a marker line is trimmed.
std::string_view strip_spaces(std::string_view text);

}  // namespace tavelo::startup::hyprland_autostart
