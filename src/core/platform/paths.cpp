/*
 * Works out where the program's files live from the build kind, the platform and the environment.
 * Settings, logs and the launcher hang off app_dir(), while profiles hang off the per-user
 * data_root(). The overloads without parameters feed the running process's values to those that
 * take them as arguments. Paths are only computed here, except that create_data_folder() makes a
 * folder.
 */
#include "core/platform/paths.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "tavelo/build_settings.hpp"

namespace tavelo::paths {

namespace fs = std::filesystem;

BuildKind build_kind() { return build::packaged() ? BuildKind::packaged : BuildKind::development; }

fs::path app_dir() {
  if (build_kind() == BuildKind::packaged) return executable_dir();
  return fs::path(std::string(build::source_root));
}

fs::path config_path() { return app_dir() / "config.json"; }
fs::path example_config_path() { return app_dir() / "config.example.json"; }

fs::path data_root(Platform platform, const Environment& env, const fs::path& home) {
  // Only absolute values count, as the XDG base directory rules say: a relative one would put the
  // profile and the key under whatever the working folder happens to be.
  const std::string_view variable = platform == Platform::windows ? "LOCALAPPDATA" : "XDG_DATA_HOME";
  // An unset or relative value falls through to the home folder: on Linux, home /home/u gives
  // /home/u/.local/share.
  if (auto value = env_get(env, variable, platform); value && absolute_path_text(platform, *value))
    return fs::u8path(*value);
  // An empty home has to stop here, since the joins below would otherwise give a relative path
  // such as .local/share.
  if (home.empty())
    throw std::runtime_error(fmt::format(
        "The per-user data folder is unknown: neither {} nor the home folder is an absolute path.", variable));
  if (platform == Platform::windows) return home / "AppData" / "Local";
  return home / ".local" / "share";
}

void create_data_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists leaves ec clear, so calling this again is harmless.
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error(fmt::format("Cannot create the data folder {}: {}.", utf8(folder), ec.message()));
}

fs::path profiles_dir(Platform platform, const Environment& env, const fs::path& home) {
  return data_root(platform, env, home) / std::string(APP_NAME) / "profiles";
}

fs::path profiles_dir() {
  const Platform platform = current_platform();
  const Environment env = current_environment();
  return profiles_dir(platform, env, home_dir(platform, env));
}

fs::path logs_dir() { return app_dir() / "log"; }

std::string log_file_name(std::chrono::system_clock::time_point now) {
  const std::tm tm = local_time(now);
  std::array<char, 32> buf{};
  std::strftime(buf.data(), buf.size(), "%Y%d%m", &tm);
  return std::string(buf.data()) + ".log";
}

fs::path log_path() { return logs_dir() / log_file_name(std::chrono::system_clock::now()); }

fs::path launcher_path(Platform platform, BuildKind build, const fs::path& dir) {
  const bool windows = platform == Platform::windows;
  const fs::path program = dir / (windows ? "tavelo.exe" : "tavelo");
  std::error_code ec;
  // A packaged build gets the program's path without a look at the disk; a development build falls
  // back to the script when the program is absent. Passing ec makes a failed lookup count as
  // absent instead of throwing.
  if (build == BuildKind::packaged || fs::exists(program, ec)) return program;
  return dir / (windows ? "open.bat" : "open.sh");
}

fs::path launcher_path() { return launcher_path(current_platform(), build_kind(), app_dir()); }

}  // namespace tavelo::paths
