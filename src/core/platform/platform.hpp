// The platform and the process environment, passed as values so that the Windows side can be
// computed and tested on Linux.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// The platform test has two sides only: Windows, and every other platform.
enum class Platform { windows, other };

// A snapshot of environment variables, name to value.
using Environment = std::map<std::string, std::string>;

Platform current_platform();
Environment current_environment();

// Looks a variable up; on Windows names match without regard to case.
std::optional<std::string> env_get(const Environment& env, std::string_view name, Platform platform);

// Whether the desktop session is a Wayland one: XDG_SESSION_TYPE is exactly "wayland", or
// WAYLAND_DISPLAY is set and not empty.
bool wayland_session(const Environment& env);

// Whether a path from the environment is absolute on `platform` (on Windows "C:\\..." or
// "\\\\server\\..."), whatever the platform this runs on.
bool absolute_path_text(Platform platform, std::string_view text);

// The user's home directory: HOME elsewhere (then the password database), USERPROFILE (then
// HOMEDRIVE and HOMEPATH) on Windows; each only when it is an absolute path, since a relative one
// would name a folder under whatever the working folder is. Empty when none is.
std::filesystem::path home_dir(Platform platform, const Environment& env);

// The account's home directory from the system's user database; empty where there is none.
std::filesystem::path account_home_dir();

// A path as UTF-8 text, for log lines, messages and command lines, on every platform (on Windows
// path::string() would give the system's code page).
std::string utf8(const std::filesystem::path& path);

// Keeps the process from leaving a core dump, which would hold the config key and the decrypted
// configuration: the core size limit goes to 0 and the process is marked not dumpable (on Windows,
// which writes no dump of a process unless an administrator asked for it, nothing is done). Each
// program calls it first. Lowering a limit and the dumpable mark cannot fail for the process itself.
void disable_core_dumps();

// Local calendar time of a moment.
std::tm local_time(std::chrono::system_clock::time_point when);

}  // namespace tavelo
