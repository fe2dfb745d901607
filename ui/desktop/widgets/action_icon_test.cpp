// test-label: ui
#include "ui/desktop/widgets/action_icon.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/multi_window_host.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(ActionIconTest, WithoutATapActionTheIconDoesNotReact) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  int taps = 0;
  ActionIcon live("Settings", QIcon(), [&] { ++taps; }, 12, 27, {});
  EXPECT_EQ(live.size(), QSize(27, 27));
  EXPECT_EQ(live.iconSize(), QSize(12, 12));
  live.click();
  EXPECT_EQ(taps, 1);
  ActionIcon idle("", QIcon(), nullptr, 12, 27, {});
  EXPECT_FALSE(idle.isEnabled());
}

TEST(ActionIconTest, ATapDownHearsWhereThePressWas) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  int taps = 0;
  ActionIcon icon("", QIcon(), [&] { ++taps; }, 12, 27, {});
  icon.move(40, 30);
  icon.show();
  std::vector<QPoint> downs;
  icon.setOnTapDown([&](QPoint at) { downs.push_back(at); });
  testkit::mouse(icon, QEvent::MouseButtonPress, QPointF(5, 6), Qt::LeftButton);
  ASSERT_EQ(downs, std::vector<QPoint>{icon.mapToGlobal(QPoint(5, 6))});
  EXPECT_EQ(taps, 0) << "the tap comes with the release";
  testkit::mouse(icon, QEvent::MouseButtonRelease, QPointF(5, 6), Qt::NoButton);
  EXPECT_EQ(taps, 1);
}

TEST(ActionIconTest, NewConnectionBringsTheMainWindowUp) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget main_widget;
  host.adoptMainWindow(&main_widget, {});
  std::vector<QString> calls;
  host.context(0)->channel().setMethodHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
    calls.push_back(call.method + "(" + call.arguments.toString() + ") from " + QString::number(call.fromWindowId));
    co_return QVariant();
  });
  host.createWindow("{}");
  MultiWindowManager manager(*host.context(1), {});
  testkit::ManualUiClock clock;
  WindowContext window{1, AppType::kRemote, {}, bridge::processSymbols(), &clock};  // no core: the key shows
  ActionIcon* add = makeAddButton(window, manager, QIcon(), {});
  EXPECT_EQ(add->toolTip(), "New Connection");
  add->click();
  QElapsedTimer timer;
  timer.start();
  while (calls.empty() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(calls, std::vector<QString>{"main_window_on_top() from 1"});
  delete add;
}

}  // namespace
}  // namespace vantor::ui
