#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/paths.hpp"

namespace tavelo::paths {

namespace fs = std::filesystem;

namespace {

fs::path read_own_executable() {
  // /proc/self/exe names the file the program was started from, every link on the way resolved.
  // Once an update has put a new file in its place, the kernel names it "{path} (deleted)": the
  // folder and the name are still the program's own.
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw fs::filesystem_error("Cannot find the program's own file", "/proc/self/exe", ec);
  std::string text = link.string();
  constexpr std::string_view DELETED = " (deleted)";
  if (text.ends_with(DELETED) && !fs::exists(fs::symlink_status(link, ec))) text.resize(text.size() - DELETED.size());
  const fs::path file(text);
  return fs::canonical(file.parent_path()) / file.filename();
}

}  // namespace

fs::path executable_path() {
  // Read once: an update may replace the file while the program runs.
  static const fs::path path = read_own_executable();
  return path;
}

fs::path executable_dir() { return executable_path().parent_path(); }

}  // namespace tavelo::paths
