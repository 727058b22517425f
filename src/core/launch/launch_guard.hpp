// One launch at a time, and no second set of screens over the first: a per-user lock that every
// launch holds while it opens the screens, and the browser that already runs on the shared profile
// (Chromium-family browsers record it in the profile folder), which can be closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/launch/launch_context.hpp"

namespace tavelo::browser {

// The per-user launch lock while it is held. An advisory lock on a file in the folder of browser
// profiles, which the system releases with the process, so a launcher that crashes leaves it free.
class LaunchLock {
 public:
  explicit LaunchLock(std::intptr_t handle) : handle_(handle) {}
  ~LaunchLock();
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;

 private:
  std::intptr_t handle_;
};

inline constexpr std::string_view LAUNCH_LOCK_NAME = "launch.lock";

// The failure of a launch that waited for another one as long as a launch may take.
inline constexpr const char* STILL_LAUNCHING_MESSAGE =
    "Another launch is still opening the screens. Try again once it has finished.";

// Takes the launch lock of the context's user, waiting up to `timeout` seconds of the context's
// clock while another launch holds it; none when it is still held then. Fails with a sentence
// when the lock file cannot be opened (or is not a regular file).
std::unique_ptr<LaunchLock> lock_launches(const LaunchContext& ctx, double timeout);

// The longest a launch of `cfg` may take: for every enabled screen its pause and the waits for its
// window and its tab. A second launch waits this long for the first.
double launch_time_bound(const AppConfig& cfg);

// The process id of the browser that runs on the shared profile of the context's user, or none:
// the profile's "SingletonLock" names this host and a process that is alive and runs on that
// profile. Always none on Windows.
std::optional<long> running_browser(const LaunchContext& ctx);

// The "SingletonLock" link that Chromium-family browsers keep in the profile folder while one runs
// on it: "{host name}-{process id}".
struct SingletonLock {
  std::string host;
  long pid = 0;
  bool operator==(const SingletonLock&) const = default;
};

// A link target read; none when it names no process id (a whole number from 1 to INT_MAX after the
// last "-").
std::optional<SingletonLock> singleton_lock(std::string_view link_target);
// The link of the profile folder read; none when there is no such link or it names no process.
std::optional<SingletonLock> read_singleton_lock(const std::filesystem::path& profile);

inline constexpr double CLOSE_GRACE_SECONDS = 5.0;

// Closes the browser `pid` that runs on the shared profile: asks it to end, and ends it by force
// when it still runs after CLOSE_GRACE_SECONDS. Returns once it has gone (or after two seconds
// more). Nothing on Windows.
void close_browser(const LaunchContext& ctx, long pid);

}  // namespace tavelo::browser
