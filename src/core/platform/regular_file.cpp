/*
 * Follows symbolic links by hand to the file they lead to, and words the error messages shared by
 * the POSIX and Windows sides.
 */
#include "core/platform/regular_file.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/platform/platform.hpp"

namespace tavelo::regular_file {

namespace fs = std::filesystem;

fs::path link_target(const fs::path& path) {
  // As many links as the system itself follows in one path before it gives up.
  constexpr int MAX_LINKS = 40;
  fs::path current = path;
  for (int hop = 0; hop < MAX_LINKS; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    const fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    // A relative target counts from the directory of the link: /a/link pointing to ../b gives
    // /a/../b.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return path;
}

std::string not_regular_message(const std::filesystem::path& path) {
  return fmt::format("{} is not a regular file.", utf8(path));
}

std::string too_large_message(const std::filesystem::path& path, std::size_t max_bytes) {
  constexpr std::size_t MB = 1024 * 1024;
  // Whole megabytes read as such: 2097152 gives "2 MB", but 1500000 gives "1500000 bytes".
  const std::string size =
      max_bytes % MB == 0 ? fmt::format("{} MB", max_bytes / MB) : fmt::format("{} bytes", max_bytes);
  return fmt::format("{} is larger than {}.", utf8(path), size);
}

}  // namespace tavelo::regular_file
