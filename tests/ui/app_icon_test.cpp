/*
 * Checks which picture load turns into an icon for a build kind and an install folder. Each table
 * row prepares a new temporary folder, load is given that folder, and its icon is compared pixel
 * by pixel with the expected picture. Both sides pass through premultiplied first, because QImage
 * treats pictures of different formats as unequal.
 */
#include "ui/app_icon.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include "support/test_support.hpp"

namespace tavelo::app_icon {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::harness_env;
using tavelo::testing::TempDir;
using tavelo::testing::write_file;

// Pictures compared as a pixmap holds them: with premultiplied alpha.
QImage premultiplied(const QImage& picture) { return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied); }
// QIcon does not enlarge a pixmap, so the 16 by 16 red icon keeps its size when 256 by 256 is
// asked for.
QImage pixels_of(const QIcon& icon) { return premultiplied(icon.pixmap(QSize(256, 256)).toImage()); }

QImage image(int width, int height, QColor colour) {
  QImage picture(width, height, QImage::Format_ARGB32);
  picture.fill(colour);
  return picture;
}

TEST(app_icon, load_TakesTheInstalledIconOnlyInAPackagedBuildAndOnlyWhenItIsAReadablePicture) {
  int argc = 1;
  char name[] = "app_icon_test";
  char* argv[] = {name, nullptr};
  // QApplication keeps a reference to argc, and a QPixmap can be made only once the application
  // exists.
  QApplication application(argc, argv);
  const QImage built_in(QString::fromStdString(harness_env("TAVELO_TEST_SOURCE_DIR") + "/src/ui/icon.png"));
  ASSERT_EQ(built_in.size(), QSize(256, 256));
  const QImage red = image(16, 16, Qt::red);

  struct Case {
    const char* what;
    BuildKind build;
    std::function<void(const fs::path& install)> prepare;
    QImage expected;
  };
  // The returned function holds its own copy of the picture, so a table row may pass it a
  // temporary.
  const auto save = [](QImage picture) {
    return [picture](const fs::path& install) {
      ASSERT_TRUE(picture.save(QString::fromStdString((install / "icon.png").string()), "PNG"));
    };
  };
  const Case cases[] = {
      {"packaged, with an icon beside it", BuildKind::packaged, save(red), red},
      {"development build", BuildKind::development, save(red), built_in},
      {"packaged, no icon", BuildKind::packaged, [](const fs::path&) {}, built_in},
      {"packaged, a file that is no picture", BuildKind::packaged,
       [](const fs::path& install) { write_file(install / "icon.png", "not a picture"); }, built_in},
      {"packaged, a folder of that name", BuildKind::packaged,
       [](const fs::path& install) { fs::create_directory(install / "icon.png"); }, built_in},
      {"packaged, a picture too wide", BuildKind::packaged, save(image(MAX_ICON_SIDE + 1, 4, Qt::red)), built_in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir install;
    c.prepare(install.path());
    EXPECT_TRUE(pixels_of(load(c.build, install.path())) == premultiplied(c.expected));
  }
}

}  // namespace
}  // namespace tavelo::app_icon
