// Files whose path outside input may point anywhere (config.json, the key file, autostart.lua, the
// day's log file): only regular files are read or appended to, opening never blocks (a FIFO, a
// device), reading stops at a bound instead of growing without end, and files that matter are
// replaced in one step.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavelo::regular_file {

// The path names something other than a regular file or a directory: a FIFO, a device, a socket.
class NotRegularError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file holds more bytes than the caller reads.
class TooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole content of the regular file at `path` (symbolic links followed). A directory and a
// file that cannot be opened or read give std::filesystem::filesystem_error; anything else that
// is not a regular file NotRegularError; more than `max_bytes` bytes TooLargeError.
std::string read(const std::filesystem::path& path, std::size_t max_bytes);

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// The regular file at `path` opened for appending in binary mode, created (mode 0666 less the
// umask) when missing. Errors as for read.
File open_for_append(const std::filesystem::path& path);

// Who may read a file that is written.
enum class Access { usual, owner_only };
// What a symbolic link at the path gets: replaced by the new file, or kept with the file it leads
// to replaced (a dangling link included, at its target's place).
enum class Links { replace, follow };

// Writes a temporary file beside the file written, flushes it to disk and renames it over that
// file, so that a reader sees the old file or the new one, never a part. On failure the old file
// stays whole and the temporary file is removed. An owner-only file has mode 0600 from its
// creation; a usual file keeps the mode of the file it replaces. File-system errors reach the caller.
void write_atomically(const std::filesystem::path& path, std::string_view content, Access access = Access::usual,
                      Links links = Links::replace);

// The file that a chain of symbolic links at `path` ends in, whether or not it exists; `path`
// itself when it is no link, and when the chain loops or is too long.
std::filesystem::path link_target(const std::filesystem::path& path);

// "{path} is not a regular file." and "{path} is larger than {size}.": the sentences of the errors.
std::string not_regular_message(const std::filesystem::path& path);
std::string too_large_message(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tavelo::regular_file
