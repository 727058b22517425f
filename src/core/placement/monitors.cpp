/*
 * Looks up a screen's monitor by its index and turns a bad index into an error message that names
 * the role.
 */
#include "core/placement/monitors.hpp"

#include <fmt/format.h>

#include <QString>
#include <stdexcept>

namespace tavelo::monitors {

namespace {

// The role with its first character in upper case and the rest in lower case.
std::string capitalized(std::string_view role) {
  const QString text = QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size()));
  if (text.isEmpty()) return {};
  // A character outside the basic plane takes two UTF-16 units, which must stay together: cutting
  // after one would split it.
  const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return (text.left(first).toUpper() + text.mid(first).toLower()).toStdString();
}

}  // namespace

Monitor require_monitor(const std::vector<Monitor>& monitors, int index, std::string_view role) {
  if (monitors.empty()) throw std::runtime_error("No monitors detected.");
  // With 2 monitors, 0 and 1 pass, while -1 and 2 throw.
  if (index < 0 || static_cast<std::size_t>(index) >= monitors.size())
    throw std::runtime_error(fmt::format("{} monitor {} is not available ({} monitor(s) detected).", capitalized(role),
                                         index, monitors.size()));
  return monitors[static_cast<std::size_t>(index)];
}

}  // namespace tavelo::monitors
