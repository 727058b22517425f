// The shortcut in the user's Startup folder that starts the launcher at login on Windows, made by
// PowerShell through the context's runner. The text is computed the same way on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/startup/context.hpp"

namespace tavelo::startup::windows_shortcut {

inline constexpr std::string_view FILE_NAME = "Tavelo.lnk";
inline constexpr std::string_view LEGACY_FILE_NAME = "Quenrick.lnk";

// The Startup folder under the user's home.
std::filesystem::path startup_folder(const std::filesystem::path& home);

// Has PowerShell save the shortcut to `target` (resolved when it exists) and gives its path; fails
// with PowerShell's own words, or when it ended well without saving the file.
std::filesystem::path write(const Context& ctx, const std::filesystem::path& target);
// Removes the shortcut and the one under the legacy name, logging each removed.
void remove(const Context& ctx);

// A PowerShell single-quoted string: the apostrophe and the typographic single quotes doubled.
std::string ps_quote(std::string_view value);

}  // namespace tavelo::startup::windows_shortcut
