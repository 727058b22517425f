#include "ui/app_icon.hpp"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <system_error>

#include "core/platform/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/version.hpp"

// The resource file is compiled into a static library: its registration is kept only when named.
static void register_built_in_icon() { Q_INIT_RESOURCE(app_icon); }

namespace tavelo::app_icon {

namespace fs = std::filesystem;

namespace {

constexpr char BUILT_IN_ICON[] = ":/tavelo/icon.png";

// The picture of a regular file, or a null image when it is none or too large.
QImage read_bounded(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  QImageReader reader(QString::fromStdString(utf8(file)), "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > MAX_ICON_SIDE || size.height() > MAX_ICON_SIDE) return {};
  return reader.read();
}

}  // namespace

QIcon load(bool packaged, const fs::path& install_dir) {
  if (packaged) {
    const QImage installed = read_bounded(install_dir / "icon.png");
    if (!installed.isNull()) return QIcon(QPixmap::fromImage(installed));
  }
  static const bool registered = (register_built_in_icon(), true);
  (void)registered;
  return QIcon(BUILT_IN_ICON);
}

void install_window_icon() { QApplication::setWindowIcon(load(build::packaged(), paths::app_dir())); }

}  // namespace tavelo::app_icon
