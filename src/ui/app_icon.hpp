// The programs' icon: the window icon of the config window (and of every dialog it shows).
#pragma once

#include <QIcon>
#include <filesystem>

#include "core/platform/paths.hpp"

namespace tavelo::app_icon {

// The largest picture taken from the install folder, in pixels on either side.
inline constexpr int MAX_ICON_SIDE = 1024;

// A packaged install uses the "icon.png" of its install folder, so that a release that brings a new
// icon shows it; when that file is missing or is no readable picture of at most MAX_ICON_SIDE
// pixels a side, and in a development build, the icon built into the program.
QIcon load(BuildKind build, const std::filesystem::path& install_dir);

// Makes this build's icon (load with this build's flavour and install folder) the icon of every
// window of the running application. Call it once the QApplication exists.
void install_window_icon();

}  // namespace tavelo::app_icon
