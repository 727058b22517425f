/*
 * Computes the longest time a launch may take and reads which process holds a browser profile. The
 * time bound adds up over the enabled screens; the link reader hands the target text to a parser
 * that touches no files.
 */
#include "core/launch/launch_guard.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "core/launch/screen_opener.hpp"

namespace tavelo::browser {

namespace {

// Beyond the waits of one screen: its hyprctl requests and the start of its browser.
constexpr double SCREEN_MARGIN_SECONDS = 5.0;

}  // namespace

double launch_time_bound(const AppConfig& cfg) {
  const double pause = cfg.open_delay_seconds > 0 ? std::min(cfg.open_delay_seconds, MAX_OPEN_DELAY_SECONDS) : 0.0;
  double total = 0;
  for (const ScreenConfig& screen : cfg.screens)
    if (screen.enabled) total += pause + longest_screen_seconds() + SCREEN_MARGIN_SECONDS;
  return total;
}

std::optional<SingletonLock> singleton_lock(std::string_view link_target) {
  // The last dash splits the text, since a host name may hold dashes itself: "till-2-4711" gives
  // the host "till-2" and the pid 4711.
  const std::size_t dash = link_target.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = link_target.substr(dash + 1);
  long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Parsing stops at the first character that is no digit, so the check of the end refuses "12a".
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > std::numeric_limits<int>::max())
    return std::nullopt;
  return SingletonLock{.host = std::string(link_target.substr(0, dash)), .pid = pid};
}

std::optional<SingletonLock> read_singleton_lock(const std::filesystem::path& profile) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(profile / "SingletonLock", ec);
  if (ec) return std::nullopt;
  return singleton_lock(target.string());
}

}  // namespace tavelo::browser
