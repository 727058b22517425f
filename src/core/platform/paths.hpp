// Where things live: the install directory (config.json, config.example.json, log/) and the
// per-user data root (the shared browser profile and the fallback key file). Nothing is cached:
// every call computes its result afresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/platform.hpp"

namespace tavelo {

inline constexpr std::string_view APP_NAME = "Quenrick";

// A packaged build (the programs run as installed executables) or a development run (from the
// source tree).
enum class BuildKind { development, packaged };

namespace paths {

// Whether this is a packaged build.
BuildKind build_kind();
std::filesystem::path app_dir();
std::filesystem::path config_path();
std::filesystem::path example_config_path();
std::filesystem::path profiles_dir();
std::filesystem::path logs_dir();
std::filesystem::path log_path();
std::filesystem::path launcher_path();

// The rules behind the functions above, with the platform, environment and clock as arguments.
// The data root is LOCALAPPDATA on Windows and XDG_DATA_HOME elsewhere when that is an absolute
// path, else its folder under `home`; with neither (an empty `home`) it fails with a sentence.
std::filesystem::path data_root(Platform platform, const Environment& env, const std::filesystem::path& home);
std::filesystem::path profiles_dir(Platform platform, const Environment& env, const std::filesystem::path& home);
// "%Y%d%m.log" of the local date of `now`: year, day, month.
std::string log_file_name(std::chrono::system_clock::time_point now);
std::filesystem::path launcher_path(Platform platform, BuildKind build, const std::filesystem::path& app_dir);
// Creates a folder of the per-user data root with its parents; fails with one sentence naming it.
void create_data_folder(const std::filesystem::path& folder);
// The running executable's real file, symbolic links resolved, and its directory: as they were
// at the first call, so that an update that replaces the file later does not change them.
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

}  // namespace paths
}  // namespace tavelo
