// test-label: ui
// Screenshots of the main window on the stand-in core, light and dark (the user's choice),
// against the colours its theme sets: the window's background, the ID field, the Connect button
// and the title's text.
#include "ui/common/theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/main/ui_shell.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Within a few steps per channel: antialiasing and rounding.
bool near(QColor shown, QColor expected, int tolerance = 6) {
  return std::abs(shown.red() - expected.red()) <= tolerance && std::abs(shown.green() - expected.green()) <= tolerance &&
         std::abs(shown.blue() - expected.blue()) <= tolerance;
}

// `over` painted with its alpha on `under`.
QColor blended(QColor over, QColor under) {
  const double a = over.alphaF();
  return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                          over.blueF() * a + under.blueF() * (1 - a));
}

// The pixel of `image` (of `top`) at `at` within `widget`.
QColor pixelOf(const QImage& image, QWidget* top, QWidget* widget, QPoint at) {
  return image.pixelColor(widget->mapTo(top, at));
}

struct Shown {
  QImage image;
  AppTheme theme;
  QWidget* frame = nullptr;
  QWidget* page = nullptr;
};

class ThemeScreenshotTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string(GetParam())}, {true}}));
    for (const char* key : {"Control Remote Desktop", "Enter Remote ID", "Connect"}) {
      fake::scriptSyncFor("wire_translate", {key, QLocale::system().name().toStdString()},
                          fake::list({{std::string(key)}, {true}}));
    }
  }
  bool dark() const { return std::string(GetParam()) == "dark"; }
  void TearDown() override { fake::settle(); }
};

TEST_P(ThemeScreenshotTest, TheMainWindowShowsItsThemesColours) {
  testkit::FakeShellHost fakes;
  UiShell& shell = fakes.shell();
  fake::waitFor(shell.start({}));
  ASSERT_NE(shell.window(0), nullptr);
  QWidget* frame = shell.frame(0);
  QWidget* page = shell.page(0);
  ASSERT_NE(page, nullptr);
  // The user's choice, as the settings make it.
  frame->resize(800, 600);
  QApplication::processEvents();
  const AppTheme& theme = MyTheme::of(*shell.window(0)).theme();
  EXPECT_EQ(theme.dark, dark());
  const QImage image = frame->grab().toImage();
  ASSERT_FALSE(image.isNull());

  const QColor window = theme.palette.color(QPalette::Window);
  EXPECT_EQ(window.lightness() < 128, theme.dark);
  for (QPoint at : {QPoint(4, image.height() - 4), QPoint(image.width() - 4, image.height() - 4),
                    QPoint(image.width() / 2, image.height() - 40)}) {
    EXPECT_TRUE(near(image.pixelColor(at), window)) << "background at " << at.x() << "," << at.y() << ": "
                                                    << image.pixelColor(at).name().toStdString();
  }

  auto* field = page->findChild<QLineEdit*>("remote_id");
  ASSERT_NE(field, nullptr);
  const QColor fieldShown = pixelOf(image, frame, field, QPoint(field->width() - 20, field->height() / 2));
  EXPECT_TRUE(near(fieldShown, theme.palette.color(QPalette::Base))) << fieldShown.name().toStdString();

  auto* connect = page->findChild<QPushButton*>("connect");
  ASSERT_NE(connect, nullptr);
  const QColor buttonShown = pixelOf(image, frame, connect, QPoint(6, connect->height() / 2));
  EXPECT_TRUE(near(buttonShown, theme.accent)) << buttonShown.name().toStdString();

  // The title's strokes reach the text colour; nothing in its box is further from the background.
  QLabel* title = nullptr;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->property("role") == "title") title = label;
  }
  ASSERT_NE(title, nullptr);
  const QColor text = blended(theme.palette.color(QPalette::WindowText), window);
  bool reached = false;
  const QRect box(title->mapTo(frame, QPoint(0, 0)), title->size());
  for (int y = box.top(); y <= box.bottom() && !reached; ++y) {
    for (int x = box.left(); x <= box.right() && !reached; ++x) reached = near(image.pixelColor(x, y), text, 12);
  }
  EXPECT_TRUE(reached) << "no pixel of the title in " << text.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, ThemeScreenshotTest, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace vantor::ui
