// test-label: ui
#include "ui/common/widgets/animated_rotation_widget.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(AnimatedRotationWidgetTest, LoadingKeepsTheIconTurningUntilTheRunningTurnEnds) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  testkit::ManualUiClock clock;
  Observable<bool> loading(false);
  RefreshWidget refresh(clock, QIcon(), loading, nullptr);
  loading.set(true);
  clock.advance(Millis(650));
  loading.set(false);
  clock.advance(Millis(1000));
  EXPECT_EQ(refresh.icon()->turns(), 4) << "one on the change, one after each turn that ended while loading";
  EXPECT_EQ(refresh.icon()->angle(), 4 * 360);
}

TEST(AnimatedRotationWidgetTest, AClickTurnsOnceOver200MsAndRunsTheCallback) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  testkit::ManualUiClock clock;
  int pressed = 0;
  AnimatedRotationWidget icon(clock, QIcon(), 18, [&] { ++pressed; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&icon, &press);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(icon.turns(), 1);
  clock.advance(Millis(100));
  EXPECT_DOUBLE_EQ(icon.angle(), 180);
  clock.advance(Millis(100));
  EXPECT_DOUBLE_EQ(icon.angle(), 360);
}

TEST(AnimatedRotationWidgetTest, TabbedToItTurnsOnSpaceAndEnterButNotOnOtherKeys) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  testkit::ManualUiClock clock;
  int pressed = 0;
  AnimatedRotationWidget icon(clock, QIcon(), 18, [&] { ++pressed; });
  EXPECT_TRUE(icon.focusPolicy() & Qt::TabFocus);
  for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_A)}) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&icon, &event);
  }
  EXPECT_EQ(pressed, 3);
  EXPECT_EQ(icon.turns(), 3);
}

}  // namespace
}  // namespace vantor::ui
