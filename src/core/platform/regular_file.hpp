// Files whose path outside input may point anywhere (config.json, the day's log file): only regular
// files are read or appended to, opening never blocks (a FIFO, a device), and reading stops at a
// bound instead of growing without end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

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

// "{path} is not a regular file." and "{path} is larger than {size}.": the sentences of the errors.
std::string not_regular_message(const std::filesystem::path& path);
std::string too_large_message(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tavelo::regular_file
