// test-label: ui
// The UI testkit itself: offscreen screens with their frames, the first primary.
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::testkit {
namespace {

TEST(OffscreenScreens, AppearWithTheirFrames) {
  qt_application(offscreenWithScreens({{"left", QRect(0, 0, 1920, 1080)}, {"right", QRect(1920, 0, 1280, 1024)}})
                     .c_str());
  QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
  EXPECT_EQ(screens[1]->geometry(), QRect(1920, 0, 1280, 1024));
  EXPECT_EQ(screens[1]->name(), "right");
  EXPECT_EQ(QGuiApplication::screenAt(QPoint(2000, 10)), screens[1]);
}

}  // namespace
}  // namespace vantor::testkit
