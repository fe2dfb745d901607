// test-label: ui
// Platform pictures, the product icon, the hard-drive icon, icon tints and the vendor line.
#include "ui/common/widgets/images.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSvgRenderer>
#include <QUrl>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/theme.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

TEST(ImagesTest, PlatformPicturesByPlatformText) {
  testkit::qt_application();
  struct Case {
    const char* platform;
    const char* asset;
  };
  const Case cases[] = {
      {"Mac OS", ":/assets/mac.svg"},  {"Linux", ":/assets/linux.svg"}, {"Android", ":/assets/android.svg"},
      {"Windows", ":/assets/win.svg"}, {"linux", ":/assets/win.svg"},   {"FreeBSD", ":/assets/win.svg"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QWidget> image(getPlatformImage(c.platform));
    EXPECT_EQ(image->size(), QSize(50, 50)) << c.platform;
    EXPECT_EQ(image->property("asset").toString(), c.asset) << c.platform;
    EXPECT_TRUE(QSvgRenderer(QString(c.asset)).isValid()) << c.asset;
    auto* label = qobject_cast<QLabel*>(image.get());
    ASSERT_TRUE(label) << c.platform;
    EXPECT_FALSE(label->pixmap().toImage().isNull());
  }
  std::unique_ptr<QWidget> none(getPlatformImage("", 24));
  EXPECT_EQ(none->size(), QSize(24, 24));
  EXPECT_FALSE(none->property("asset").isValid());
}

// Whether any pixel of the image is drawn (not fully transparent).
bool drawn(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return true;
  return false;
}

TEST(ImagesTest, TheIconsAreDrawnAndTintedIconsKeepTheirShape) {
  testkit::qt_application();
  std::unique_ptr<QLabel> icon(loadIcon(64));
  EXPECT_EQ(icon->size(), QSize(64, 64));
  EXPECT_TRUE(drawn(icon->pixmap().toImage()));

  const QImage& drive = iconHardDrive();
  EXPECT_EQ(drive.size(), QSize(200, 200));
  EXPECT_TRUE(drawn(drive));
  EXPECT_EQ(&iconHardDrive(), &drive);  // decoded once

  EXPECT_FALSE(svgColor(std::nullopt));
  const QImage plain = svgPixmap(":/assets/win.svg", {32, 32}).toImage();
  const QImage tinted = svgPixmap(":/assets/win.svg", {32, 32}, svgColor(QColor(Qt::red))).toImage();
  ASSERT_EQ(plain.size(), tinted.size());
  for (int y = 0; y < plain.height(); ++y) {
    for (int x = 0; x < plain.width(); ++x) {
      ASSERT_EQ(qAlpha(tinted.pixel(x, y)), qAlpha(plain.pixel(x, y))) << x << "," << y;
      if (qAlpha(plain.pixel(x, y)) == 255) { ASSERT_EQ(tinted.pixel(x, y), QColor(Qt::red).rgba()); }
    }
  }
  EXPECT_FALSE(drawn(svgPixmap(":/assets/missing.svg", {16, 16}).toImage()));
}

TEST(ImagesTest, TheVendorLineIsHiddenPlainOrALinkAsTheBuildSays) {
  testkit::OpenedUrls catcher;
  struct Case {
    const char* name;
    const char* hide;
    const char* address;
    bool shown;
    bool link;
  };
  const Case cases[] = {
      {"hidden by the build", "Y", "https://vendor.example/", false, false},
      {"no address: plain text", "", "", true, false},
      {"a link", "N", "https://vendor.example/", true, true},
  };
  for (const Case& c : cases) {
    WindowContext window{0, AppType::kMain, {}};
    testkit::freshBridge(window);
    fake::scriptSyncFor("wire_main_get_buildin_option", {"hide-powered-by-me"}, syncText(c.hide));
    fake::scriptSyncFor("wire_main_get_buildin_option", {"powered-by-me-url"}, syncText(c.address));
    fake::scriptSync("wire_translate", syncText("Powered by Vantor"));
    std::unique_ptr<QWidget> box(loadPowered(window));
    auto* line = box->findChild<QLabel*>("powered");
    ASSERT_EQ(line != nullptr, c.shown) << c.name;
    catcher.opened.clear();
    if (line) {
      EXPECT_EQ(line->text(), "Powered by Vantor") << c.name;
      EXPECT_EQ(line->font().pixelSize(), 9) << c.name;
      EXPECT_EQ(line->font().underline(), c.link) << c.name;
      EXPECT_EQ(line->cursor().shape(), c.link ? Qt::PointingHandCursor : Qt::ArrowCursor) << c.name;
      EXPECT_NEAR(line->palette().color(QPalette::WindowText).alphaF(),
                  MyTheme::of(window).theme().palette.color(QPalette::WindowText).alphaF() * 0.5, 0.01);
      testkit::click(*line, {2, 2});
      EXPECT_EQ(catcher.opened.size(), c.link ? 1u : 0u) << c.name;
      if (c.link) { EXPECT_EQ(catcher.opened.front(), QUrl(c.address)); }
    }
    fake::settle();
  }
}

}  // namespace
}  // namespace vantor::ui
