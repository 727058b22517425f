#include "core/platform/regular_file.hpp"

#include <fmt/format.h>

#include "core/platform/platform.hpp"

namespace tavelo::regular_file {

std::string not_regular_message(const std::filesystem::path& path) {
  return fmt::format("{} is not a regular file.", utf8(path));
}

std::string too_large_message(const std::filesystem::path& path, std::size_t max_bytes) {
  constexpr std::size_t MB = 1024 * 1024;
  const std::string size =
      max_bytes % MB == 0 ? fmt::format("{} MB", max_bytes / MB) : fmt::format("{} bytes", max_bytes);
  return fmt::format("{} is larger than {}.", utf8(path), size);
}

}  // namespace tavelo::regular_file
