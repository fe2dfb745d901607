// test-label: ui
#include "ui/desktop/widgets/small_buttons.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

using testkit::mouse;

TEST(SmallButtonsTest, AFixedWidthButtonIsBlueWhilePressedAndTapsOnce) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  int taps = 0;
  FixedWidthButton button("Accept", [&] { ++taps; });
  button.resize(FixedWidthButton::kWidth, 40);
  EXPECT_EQ(button.width(), 150);
  EXPECT_EQ(button.borderColor(), QColor(Qt::white));

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&button, &enter);
  EXPECT_EQ(button.borderColor(), QColor::fromRgba(FixedWidthButton::kHovered));
  mouse(button, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
  EXPECT_EQ(button.borderColor(), QColor::fromRgba(FixedWidthButton::kPressed));
  EXPECT_EQ(button.backgroundColor(), QColor::fromRgba(FixedWidthButton::kPressed));
  EXPECT_EQ(taps, 0);
  mouse(button, QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(button.pressed());

  // A long text shrinks, but not below 12 px.
  EXPECT_EQ(button.fontPixelSize(), 20);
  FixedWidthButton wordy(QString(60, 'W'), nullptr);
  wordy.resize(FixedWidthButton::kWidth, 40);
  EXPECT_EQ(wordy.fontPixelSize(), 12);
}

TEST(SmallButtonsTest, TheDividerReportsHorizontalMovesOnlyWhileDragged) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  std::vector<double> moves;
  DraggableDivider divider(4, [&](double dx) { moves.push_back(dx); });
  divider.resize(9, 100);
  EXPECT_EQ(divider.width(), 9);
  mouse(divider, QEvent::MouseMove, {4, 10}, Qt::NoButton);  // hovering
  mouse(divider, QEvent::MouseButtonPress, {4, 10}, Qt::LeftButton);
  mouse(divider, QEvent::MouseMove, {7, 30}, Qt::LeftButton);
  mouse(divider, QEvent::MouseMove, {2, 31}, Qt::LeftButton);
  mouse(divider, QEvent::MouseButtonRelease, {2, 31}, Qt::NoButton);
  mouse(divider, QEvent::MouseMove, {9, 31}, Qt::NoButton);
  EXPECT_EQ(moves, (std::vector<double>{3, -5}));
  EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);
}

}  // namespace
}  // namespace vantor::ui
