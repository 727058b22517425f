// File reading and writing shared by the configuration file and the fallback key file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/platform/platform.hpp"

namespace tavelo::detail {

// The file text of an envelope: two-space indentation, the platform's line ends, one at the end.
std::string _envelope_text(const Json& envelope, Platform platform);

// Text that is not JSON; the message says why, as the parser reports it.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses JSON text (UTF-8). A byte-order mark is refused rather than skipped, and so is nesting
// deeper than json_read::MAX_DEPTH. Numbers beyond the range of a double are kept as their text,
// so that they read as unusable values instead of failing the whole document. Throws
// JsonSyntaxError, whose message quotes no raw control characters or bytes that are not UTF-8.
Json _parse_json(std::string_view text);

// The most that config.json (or a key file) is read of: it holds a few KB.
inline constexpr std::size_t MAX_CONFIG_FILE_BYTES = 1024 * 1024;

// The whole content of a regular file of at most MAX_CONFIG_FILE_BYTES, never blocking on opening;
// file-system errors (a directory, no permission) as filesystem_error, a FIFO, a device or a
// larger file as one sentence (see regular_file::read).
std::string _read_file(const std::filesystem::path& path);

// Who may read a file that is written.
enum class FileAccess { usual, owner_only };

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`, so that a
// reader sees the old file or the new one, never a part. On failure the old file stays whole and the
// temporary file is removed. An owner-only file has mode 0600 from its creation; a usual file keeps
// the mode of the file it replaces. File-system errors reach the caller.
void _write_file_atomically(const std::filesystem::path& path, std::string_view content, FileAccess access);

// Called with the temporary file after it is complete and before the rename (empty: nothing).
using BeforeRename = std::function<void(const std::filesystem::path& temporary)>;
void _set_before_rename_hook_for_testing(BeforeRename hook);
void _before_rename(const std::filesystem::path& temporary);

}  // namespace tavelo::detail
