#include "core/placement/session.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace tavelo::session {

namespace {

// Outside Hyprland on a Wayland desktop: the desktop that places windows through XWayland, or
// none. XWayland started on demand (by the test whether its display opens, say) gets its window
// manager a moment later: it is waited for, so that no program numbers the monitors another way
// meanwhile.
std::unique_ptr<window_placement::Desktop> xwayland_desktop(const Context& ctx) {
  if (!ctx.open_desktop) return nullptr;
  if (auto desktop = ctx.open_desktop()) return desktop;
  if (!monitors::x11_display_opens(env_get(ctx.env, "DISPLAY", Platform::other).value_or(""))) return nullptr;
  const Clock::TimePoint deadline = ctx.clock.deadline_after(XWAYLAND_WAIT_SECONDS);
  for (;;) {
    if (ctx.clock.now() >= deadline) return nullptr;
    ctx.clock.sleep(window_placement::POLL_SECONDS);
    if (auto desktop = ctx.open_desktop()) return desktop;
  }
}

std::vector<monitors::Monitor> numbered(std::vector<monitors::Monitor> list) {
  for (std::size_t i = 0; i < list.size(); ++i) list[i].index = static_cast<int>(i);
  return list;
}

}  // namespace

DesktopSession::DesktopSession(const Context& ctx, DesktopKind kind,
                               std::unique_ptr<window_placement::Desktop> xwayland)
    : ctx_(&ctx), kind_(kind), xwayland_(std::move(xwayland)) {}

std::vector<monitors::Monitor> DesktopSession::monitors() const {
  if (kind_ == DesktopKind::hyprland) {
    if (std::vector<monitors::Monitor> list = hyprland::list_monitors(ctx_->hyprctl); !list.empty()) return list;
  }
  if (kind_ == DesktopKind::xwayland && xwayland_) {
    if (std::optional<std::vector<monitors::Monitor>> list = xwayland_->monitors()) return numbered(std::move(*list));
  }
  if (!ctx_->desktop_monitors) throw std::runtime_error(std::string(monitors::NO_DISPLAY_MESSAGE));
  return numbered(ctx_->desktop_monitors());
}

std::unique_ptr<window_placement::Desktop> DesktopSession::open_placer() const {
  if (kind_ == DesktopKind::hyprland || kind_ == DesktopKind::wayland || !ctx_->open_desktop) return nullptr;
  return ctx_->open_desktop();
}

DesktopSession decide(const Context& ctx) {
  if (ctx.platform == Platform::windows) return {ctx, DesktopKind::windows};
  if (hyprland::available(ctx.hyprctl)) return {ctx, DesktopKind::hyprland};
  if (!wayland_session(ctx.env)) return {ctx, DesktopKind::x11};
  if (auto desktop = xwayland_desktop(ctx)) return {ctx, DesktopKind::xwayland, std::move(desktop)};
  return {ctx, DesktopKind::wayland};
}

}  // namespace tavelo::session

namespace tavelo::monitors {

std::vector<Monitor> list_monitors(const session::Context& ctx) { return session::decide(ctx).monitors(); }

}  // namespace tavelo::monitors
