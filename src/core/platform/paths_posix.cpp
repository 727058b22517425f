#include <system_error>

#include "core/platform/paths.hpp"

namespace tavelo::paths {

std::filesystem::path executable_dir() {
  // /proc/self/exe names the real file, every symbolic link on the way resolved.
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace tavelo::paths
