/*
 * Gives the Windows answers to the platform calls, compiled only there. The environment block is
 * converted to narrow text entry by entry and copied into a map before it is released.
 */
#ifdef _WIN32
#include "core/platform/platform.hpp"
#include "core/platform/win_text.hpp"

#include <windows.h>

#include <stdlib.h>
#include <time.h>

namespace tavelo {

Platform current_platform() { return Platform::windows; }

Environment current_environment() {
  Environment env;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return env;
  // Each entry ends in a NUL and an empty entry closes the block, hence the extra one in the step.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::string text = win_text::narrow(entry);
    auto eq = text.find('=', 1);  // entries such as "=C:=C:\" start with '='
    if (eq == std::string::npos) continue;
    env.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

std::filesystem::path account_home_dir() { return {}; }

void disable_core_dumps() {}

std::tm local_time(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

}  // namespace tavelo
#endif
