// test-label: ui
// The plain tool-row button: not hovered at start, its colours while idle, hovered and pressed,
// the rounded corners, a release inside (and only inside) runs the action, and the tooltip
// appears only after its short delay.
#include "ui/desktop/widgets/menu_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QEventLoop>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"

namespace vantor::ui {
namespace {

class MenuButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::qt_application(); }
  std::unique_ptr<MenuButton> make(std::function<void()> onPressed, QString tooltip = {}) {
    auto button = std::make_unique<MenuButton>(
        MenuButton::Options{std::move(onPressed), QColor(0x42, 0x42, 0x42), QColor(0x00, 0x71, 0xFF), tooltip},
        new QLabel("x"));
    button->resize(40, 40);
    // Away from the pointer, so that only the test's own events hover it.
    button->move(400, 400);
    button->show();
    QApplication::processEvents();
    return button;
  }
  static void enter(QWidget& widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&widget, &event);
  }
  // The button's tooltip timer is Qt's own: the loop runs for real.
  static void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  static void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
  }
};

TEST_F(MenuButtonTest, ItPaintsItsColourAndTheHoverColourWhileHoveredOnRoundedCorners) {
  auto button = make([] {});
  EXPECT_FALSE(button->hovered());
  QImage image = button->grab().toImage();
  // Beside the child; the very corner lies outside the radius-8 rounding.
  EXPECT_EQ(image.pixelColor(3, 20), QColor(0x42, 0x42, 0x42));
  EXPECT_NE(image.pixelColor(0, 0), QColor(0x42, 0x42, 0x42));
  enter(*button);
  EXPECT_TRUE(button->hovered());
  image = button->grab().toImage();
  EXPECT_EQ(image.pixelColor(3, 20), QColor(0x00, 0x71, 0xFF));
  leave(*button);
  EXPECT_FALSE(button->hovered());
  EXPECT_EQ(button->background(), QColor(0x42, 0x42, 0x42));
}

TEST_F(MenuButtonTest, AReleaseInsideRunsTheActionAndOneOutsideDoesNot) {
  int pressed = 0;
  auto button = make([&] { ++pressed; });
  testkit::click(*button, QPointF(10, 10));
  EXPECT_EQ(pressed, 1);
  testkit::mouse(*button, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
  EXPECT_TRUE(button->pressed());
  testkit::mouse(*button, QEvent::MouseButtonRelease, QPointF(80, 10), Qt::NoButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(button->pressed());

  auto inert = make({});
  testkit::click(*inert, QPointF(10, 10));  // shown, does nothing
}

TEST_F(MenuButtonTest, TheTooltipWaitsItsDelayAndLeavingFirstCancelsIt) {
  auto button = make([] {}, "Files");
  enter(*button);
  leave(*button);
  wait(MenuButton::kTooltipDelayMs * 2);
  EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();

  enter(*button);
  wait(MenuButton::kTooltipDelayMs / 3);
  EXPECT_FALSE(QToolTip::isVisible());
  wait(MenuButton::kTooltipDelayMs * 2);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Files");
  leave(*button);
}

}  // namespace
}  // namespace vantor::ui
