/*
 * Wraps filesystem and regular_file calls for the autostart modules, turning the filesystem errors
 * of steps that read or change files into a runtime_error that names the path. The two existence
 * checks drop the error code instead, so a path that cannot be examined counts as absent. Variable
 * and program lookups use the environment and platform held in the Context.
 */
#include "core/startup/autostart_files.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/platform/regular_file.hpp"
#include "core/platform/text.hpp"

namespace tavelo::startup::files {

namespace fs = std::filesystem;

void create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(fmt::format("Could not create the folder {}: {}.", utf8(dir), ec.message()));
}

bool present(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link still counts, whereas file_exists
  // follows it to the missing target.
  return fs::exists(fs::symlink_status(path, ec));
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  // A file that is already gone sets no error, so removing it twice succeeds.
  fs::remove(path, ec);
  if (ec) throw std::runtime_error(fmt::format("Could not remove {}: {}.", utf8(path), ec.message()));
}

std::string read_utf8(const fs::path& path, std::size_t max_bytes) {
  std::string text;
  try {
    // Only a regular file, without blocking on opening (a FIFO) and without reading without end (a device).
    text = regular_file::read(path, max_bytes);
  } catch (const fs::filesystem_error&) {
    throw std::runtime_error(fmt::format("Could not read {}.", utf8(path)));
  }
  if (!text::is_valid_utf8(text))
    throw std::runtime_error(fmt::format("Could not read {}: it is not valid UTF-8 text.", utf8(path)));
  return text;
}

void write_atomically(const fs::path& path, std::string_view content) {
  try {
    regular_file::write_atomically(path, content, regular_file::Access::usual, regular_file::Links::follow);
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error(fmt::format("Could not write {}: {}.", utf8(path), error.code().message()));
  }
}

bool env_set(const Context& ctx, std::string_view name) {
  auto value = env_get(ctx.env, name, ctx.platform);
  // A variable set to an empty string counts as not set.
  return value && !value->empty();
}

std::optional<fs::path> which(const Context& ctx, std::string_view program) {
  return process::which(program, ctx.env, ctx.platform);
}

}  // namespace tavelo::startup::files
