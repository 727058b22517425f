// The file steps that the autostart artefacts share: each failure is one sentence naming the file.
// Only the startup folder's own modules include this header.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/startup/context.hpp"

namespace tavelo::startup::files {

// Creates the folder and its parents.
void create_dirs(const std::filesystem::path& dir);
// A file that exists or is a symbolic link (a dangling one included).
bool present(const std::filesystem::path& path);
// A file that exists, reached through symbolic links: a dangling link counts as no file.
bool file_exists(const std::filesystem::path& path);
void remove_file(const std::filesystem::path& path);
// The text of a regular file of at most `max_bytes`, which must be valid UTF-8.
std::string read_utf8(const std::filesystem::path& path, std::size_t max_bytes);
// Replaces the file's content through a temporary file beside it, so that a crash or a full disk
// never leaves it half-written. An existing file keeps its permissions; a symbolic link stays a
// link and its target is replaced.
void write_atomically(const std::filesystem::path& path, std::string_view content);

// Whether the variable is set to something in the context's environment.
bool env_set(const Context& ctx, std::string_view name);
// The program on the context's PATH.
std::optional<std::filesystem::path> which(const Context& ctx, std::string_view program);

}  // namespace tavelo::startup::files
