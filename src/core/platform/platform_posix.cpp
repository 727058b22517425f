/*
 * Reads the environment, the account's home and local time from POSIX calls, and turns core dumps
 * off for the process. current_environment copies the variables into a map, so later changes to
 * the process environment do not reach a snapshot already taken.
 */
#include "core/platform/platform.hpp"

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace tavelo {

Platform current_platform() { return Platform::other; }

Environment current_environment() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::filesystem::path account_home_dir() {
  // getpwuid gives null for a user id without an account entry; the result is then empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

void disable_core_dumps() {
  // The hard limit stays, so that the programs started from here (the browsers) may raise theirs.
  rlimit limit{};
  ::getrlimit(RLIMIT_CORE, &limit);
  limit.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &limit);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::tm local_time(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace tavelo
