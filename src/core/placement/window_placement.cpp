/*
 * Computes a centred rectangle inside a monitor and finds a newly opened browser window by polling
 * the desktop. The ids in `before` must be collected before the browser starts, or its window
 * counts as old and is never picked.
 */
#include "core/placement/window_placement.hpp"

#include <algorithm>

namespace tavelo::window_placement {

Rect inside_of(const Rect& monitor) {
  // Half the size, centred: 1920×1080 at (1920, 0) gives 960×540 at (2400, 270). The minimum of 1
  // keeps a tiny monitor from giving an empty rectangle.
  const int width = std::max(monitor.width / 2, 1);
  const int height = std::max(monitor.height / 2, 1);
  return {monitor.x + (monitor.width - width) / 2, monitor.y + (monitor.height - height) / 2, width, height};
}

bool belongs_to_profile(const WindowInfo& window, const std::filesystem::path& profile) {
  const std::string suffix = " (" + profile.string() + ")";
  return window.instance.size() > suffix.size() && window.instance.ends_with(suffix);
}

std::optional<WindowInfo> pick_new_window(const std::set<WindowId>& before, const std::vector<WindowInfo>& now,
                                          const std::filesystem::path& profile, const std::set<long>& ours) {
  std::optional<WindowInfo> first_new;
  for (const WindowInfo& window : now) {
    if (before.contains(window.id) || !ours.contains(window.pid)) continue;
    if (belongs_to_profile(window, profile)) return window;
    // Only a fallback: a later new window whose instance ends with the profile still wins.
    if (!first_new) first_new = window;
  }
  return first_new;
}

std::set<WindowId> ids_of(const std::vector<WindowInfo>& windows) {
  std::set<WindowId> ids;
  for (const WindowInfo& window : windows) ids.insert(window.id);
  return ids;
}

std::optional<WindowInfo> wait_for_new_window(Desktop& desktop, const std::set<WindowId>& before,
                                              const std::filesystem::path& profile, const ProcessSet& ours,
                                              const Clock& clock, double timeout) {
  const Clock::TimePoint deadline = clock.deadline_after(timeout);
  while (clock.now() < deadline) {
    const std::vector<WindowInfo> windows = desktop.client_windows();
    // ours() is asked again at each poll, so a process that joins the set during the wait counts
    // too.
    if (auto window = pick_new_window(before, windows, profile, ours())) return window;
    clock.sleep(POLL_SECONDS);
  }
  return std::nullopt;
}

}  // namespace tavelo::window_placement
