// One browser process that the launch started, watched while its screen opens: whether it has
// ended, with which status, and the end of what it wrote to standard error. Every way of opening a
// screen (under Hyprland, on a desktop that places windows, or where nothing places them; window
// and tab alike) starts its browser through it, so a browser that quits at once with a non-zero
// status fails the screen with the same sentence and the same log lines on each of them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.hpp"

namespace tavelo::browser {

// Collects the browser process `pid`, a child of this program, once it has ended, without ever
// blocking the caller; other children are left alone. Nothing to do on Windows.
void reap_when_finished(long pid);

// At most this much of the end of a browser's standard error goes to the log.
inline constexpr std::size_t ERROR_TAIL_BYTES = 4096;

// Of what a browser writes to standard error, the last this many bytes are kept, so that its last
// words survive however much it wrote before.
inline constexpr std::size_t ERROR_RING_BYTES = 64 * 1024;

// How often a watched browser is looked at while nothing else is polled.
inline constexpr double BROWSER_POLL_SECONDS = 0.15;

// The kept end of a browser's standard error (the platform half's own).
struct ErrorRing;

// The sentence of a browser that ended with a non-zero status while its screen was opened.
std::string quit_message(std::string_view role, int exit_status);

// One browser process of the launch: whether it has ended, and the end of what it wrote to standard
// error (the last ERROR_RING_BYTES, read as it writes them, so it never waits on them). Once the
// launch is done with it, the process is handed to the reaper and what it writes is no longer kept.
// On Windows it is only started: it never reports an end, nor an error text.
class BrowserProcess {
 public:
  // Starts the command line; throws std::system_error naming the program when it cannot start.
  explicit BrowserProcess(const std::vector<std::string>& argv);
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  long pid() const { return pid_; }
  // The exit status once the process has ended (128 + the signal when a signal ended it), none
  // while it runs.
  std::optional<int> exit_status();
  // The last `max_bytes` (or fewer) that it wrote to standard error, from the start of a line when
  // one begins in them.
  std::string error_tail(std::size_t max_bytes = ERROR_TAIL_BYTES) const;

  // The quit rule: a process that has ended with a non-zero status fails the screen `role` with
  // quit_message, after logging the end of what it wrote to standard error (or that it wrote
  // nothing). One that ended with 0 handed its command line to the browser that already runs on the
  // profile, and one that still runs is the browser itself: both pass.
  void fail_if_quit(std::string_view role);
  // `clock` whose every pause first applies the quit rule: the waits for the screen's window poll
  // through it. The process must outlive the clock.
  Clock watching(const Clock& clock, std::string role);
  // Looks at the process every BROWSER_POLL_SECONDS of `clock` until it has ended or `seconds` have
  // passed, then applies the quit rule.
  void watch_start(const Clock& clock, std::string_view role, double seconds);

 private:
  long pid_ = 0;
  std::shared_ptr<ErrorRing> error_;
  std::optional<int> status_;
};

}  // namespace tavelo::browser
