/*
 * Answers lookups against an environment snapshot by the rules of the platform passed in, so the
 * Windows branches run on any system. env_get is the base of the session and home lookups, and
 * home_dir takes a candidate from the environment only after absolute_path_text accepts it. The
 * account database is the last resort, used outside Windows only.
 */
#include "core/platform/platform.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace tavelo {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::string> env_get(const Environment& env, std::string_view name, Platform platform) {
  if (platform != Platform::windows) {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  // The map is ordered by exact bytes, so a match that ignores case has to scan it. If both "PATH"
  // and "Path" are present, "PATH" sorts first and wins.
  for (const auto& [key, value] : env)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

bool wayland_session(const Environment& env) {
  return env_get(env, "XDG_SESSION_TYPE", Platform::other) == "wayland" ||
         !env_get(env, "WAYLAND_DISPLAY", Platform::other).value_or("").empty();
}

bool absolute_path_text(Platform platform, std::string_view text) {
  if (platform != Platform::windows) return text.starts_with('/');
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (text.size() >= 2 && slash(text[0]) && slash(text[1])) return true;  // \\server\share
  // The slash after the colon is required: "C:/x" passes, while "C:x" is relative to the drive's
  // current folder and is refused.
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && slash(text[2]);
}

std::filesystem::path home_dir(Platform platform, const Environment& env) {
  if (platform == Platform::windows) {
    if (auto profile = env_get(env, "USERPROFILE", platform); profile && absolute_path_text(platform, *profile))
      return std::filesystem::u8path(*profile);
    // Neither half is enough alone: HOMEDRIVE "C:" without HOMEPATH fails the check below.
    const std::string home =
        env_get(env, "HOMEDRIVE", platform).value_or("") + env_get(env, "HOMEPATH", platform).value_or("");
    if (absolute_path_text(platform, home)) return std::filesystem::u8path(home);
    return {};
  }
  if (auto home = env_get(env, "HOME", platform); home && absolute_path_text(platform, *home)) return *home;
  std::filesystem::path account = account_home_dir();
  if (account.is_absolute()) return account;
  return {};
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tavelo
