#include "core/platform/platform.hpp"

#include <algorithm>
#include <cctype>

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
  for (const auto& [key, value] : env)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

bool wayland_session(const Environment& env) {
  return env_get(env, "XDG_SESSION_TYPE", Platform::other) == "wayland" ||
         !env_get(env, "WAYLAND_DISPLAY", Platform::other).value_or("").empty();
}

std::filesystem::path home_dir(Platform platform, const Environment& env) {
  if (platform == Platform::windows) {
    if (auto profile = env_get(env, "USERPROFILE", platform)) return std::filesystem::u8path(*profile);
    auto drive = env_get(env, "HOMEDRIVE", platform).value_or("");
    return std::filesystem::u8path(drive + env_get(env, "HOMEPATH", platform).value_or(""));
  }
  if (auto home = env_get(env, "HOME", platform); home && !home->empty()) return *home;
  return account_home_dir();
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tavelo
