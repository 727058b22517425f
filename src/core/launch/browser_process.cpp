/*
 * Applies one quit rule to a started browser in two ways: watching puts the check in front of
 * every pause of a clock that others poll with, while watch_start polls by itself and checks once
 * at the end. Both rest on exit_status and error_tail from the platform half.
 */
#include "core/launch/browser_process.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "core/platform/app_log.hpp"

namespace tavelo::browser {

std::string quit_message(std::string_view role, int exit_status) {
  return fmt::format("{}: the browser quit at once (exit status {}).", role, exit_status);
}

void BrowserProcess::fail_if_quit(std::string_view role) {
  const std::optional<int> status = exit_status();
  if (!status || *status == 0) return;
  const std::string said = error_tail();
  auto logger = app_log::get_logger();
  if (said.empty())
    logger->error("The browser of {} (pid={}) wrote nothing to standard error", role, pid_);
  else
    logger->error("The browser of {} (pid={}) wrote to standard error: {}", role, pid_, said);
  throw std::runtime_error(quit_message(role, *status));
}

Clock BrowserProcess::watching(const Clock& clock, std::string role) {
  // Checking before the sleep spares a pause when the browser is already gone; one that quits
  // during a sleep is noticed at the next.
  return {.now = clock.now, .sleep = [sleep = clock.sleep, this, role = std::move(role)](double seconds) {
            fail_if_quit(role);
            sleep(seconds);
          }};
}

void BrowserProcess::watch_start(const Clock& clock, std::string_view role, double seconds) {
  const Clock::TimePoint deadline = clock.deadline_after(seconds);
  while (!exit_status() && clock.now() < deadline) clock.sleep(BROWSER_POLL_SECONDS);
  fail_if_quit(role);
}

}  // namespace tavelo::browser
