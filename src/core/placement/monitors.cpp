#include "core/placement/monitors.hpp"

#include <fmt/format.h>

#include <QString>
#include <stdexcept>
#include <utility>

#include "core/hyprland/hyprland.hpp"

namespace tavelo::monitors {

namespace {

DesktopSource& desktop_source() {
  static DesktopSource source;
  return source;
}

// The role with its first character in upper case and the rest in lower case.
std::string capitalized(std::string_view role) {
  const QString text = QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size()));
  if (text.isEmpty()) return {};
  const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return (text.left(first).toUpper() + text.mid(first).toLower()).toStdString();
}

}  // namespace

void set_desktop_source(DesktopSource source) { desktop_source() = std::move(source); }

std::optional<std::vector<Monitor>> _from_hyprland() {
  const hyprland::Hyprctl hyprctl = hyprland::system_hyprctl();
  if (!hyprland::available(hyprctl)) return std::nullopt;
  return hyprland::list_monitors(hyprctl);
}

std::vector<Monitor> list_monitors() {
  if (auto from_hyprland = _from_hyprland(); from_hyprland && !from_hyprland->empty()) return *from_hyprland;
  std::vector<Monitor> list;
  if (auto from_xwayland = _from_xwayland()) {
    list = std::move(*from_xwayland);
  } else {
    if (!desktop_source()) throw std::runtime_error(std::string(NO_DISPLAY_MESSAGE));
    list = desktop_source()();
  }
  for (std::size_t i = 0; i < list.size(); ++i) list[i].index = static_cast<int>(i);
  return list;
}

Monitor require_monitor(const std::vector<Monitor>& monitors, int index, std::string_view role) {
  if (monitors.empty()) throw std::runtime_error("No monitors detected.");
  if (index < 0 || static_cast<std::size_t>(index) >= monitors.size())
    throw std::runtime_error(fmt::format("{} monitor {} is not available ({} monitor(s) detected).", capitalized(role),
                                         index, monitors.size()));
  return monitors[static_cast<std::size_t>(index)];
}

}  // namespace tavelo::monitors
