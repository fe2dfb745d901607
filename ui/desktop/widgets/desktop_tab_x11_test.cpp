// test-label: ui
// The tab bar as the title bar of a frameless main window on a real window manager (openbox on
// a private Xvfb, the pointer driven by xdotool): dragging the bar moves the window, a double
// click within the core's double-click time maximizes and a second restores, the window's own
// buttons close, minimize and maximize it, and its border resizes it; the wheel over a strip of
// more tabs than fit scrolls it.
#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_fake_core.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

#include <QAbstractButton>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using namespace std::chrono_literals;

// Longer than the toolkit's own (400 ms), so that a double click only counts with the core's.
constexpr int kCoreDoubleClickTime = 1500;

using testkit::waitUntil;
using testkit::xdotool;

// Runs the GUI loop for `time`.
void pause(std::chrono::milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits until the server has the pointer there (xdotool's own wait never ends when the pointer
// is there already).
bool pointerTo(QPoint at) {
  return xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())}) &&
         waitUntil([&] { return QCursor::pos() == at; });
}

// Presses at `from`, moves by `by` in steps and releases.
bool drag(QPoint from, QPoint by) {
  if (!pointerTo(from) || !xdotool({"mousedown", "1"})) return false;
  pause(300ms);  // the press reaches the window
  constexpr int kSteps = 10;
  for (int step = 1; step <= kSteps; ++step) {
    const QPoint at = from + by * step / kSteps;
    if (!xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())})) return false;
    pause(30ms);
  }
  return xdotool({"mouseup", "1"});
}

class DesktopTabX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> missing = testkit::use_program_desktop_with_xdotool()) GTEST_SKIP() << *missing;
    fake::reset();
    fake::scriptSync("wire_get_double_click_time", fake::list({{int64_t{kCoreDoubleClickTime}}, {true}}));
    ASSERT_TRUE(context.createBridge().ok());
    top = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* column = new QVBoxLayout(top.get());
    column->setContentsMargins(0, 0, 0, 0);
    page = new DesktopTabPage(context, state, {[] { return new QLabel("home"); }, {}}, top.get());
    column->addWidget(page);
    top->setGeometry(300, 200, 600, 400);
    top->show();
    ASSERT_TRUE(waitUntil([&] { return top->windowHandle() && top->windowHandle()->isExposed(); }));
    ASSERT_TRUE(waitUntil([&] { return top->geometry().size() == QSize(600, 400); }));
    pause(300ms);  // the window manager's placement
  }
  void TearDown() override {
    top.reset();
    context.close();
  }

  DesktopTab& bar() { return *page->tabBar(); }
  // A point of the bar's moving area, right of the (hidden) strip.
  QPoint movingArea() { return bar().bar()->mapToGlobal(QPoint(300, 14)); }
  QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }
  bool click(QPoint at) { return pointerTo(at) && xdotool({"click", "1"}); }
  bool maximized() { return top->geometry().size() == QSize(1920, 1080) && state.maximized()(); }
  bool normal() { return top->geometry().size() == QSize(600, 400) && !state.maximized()(); }

  WindowContext context{0, AppType::kMain, {}};
  StateGlobal state{0, nullptr, nullptr};
  std::unique_ptr<QWidget> top;
  DesktopTabPage* page = nullptr;
};

TEST_F(DesktopTabX11Test, DraggingTheBarMovesTheWindow) {
  const QPoint before = top->geometry().topLeft();
  ASSERT_TRUE(drag(movingArea(), QPoint(200, 150)));
  ASSERT_TRUE(waitUntil([&] { return top->geometry().topLeft() != before; })) << "the window never moved";
  pause(300ms);
  const QPoint moved = top->geometry().topLeft() - before;
  // The system move starts once the pointer went the drag distance.
  EXPECT_NEAR(moved.x(), 200, 20);
  EXPECT_NEAR(moved.y(), 150, 20);
  EXPECT_EQ(top->geometry().size(), QSize(600, 400));
  EXPECT_FALSE(state.maximized()());
}

TEST_F(DesktopTabX11Test, ADoubleClickWithinTheCoresTimeMaximizesAndASecondRestores) {
  // Two clicks 700 ms apart: beyond the toolkit's double-click time, within the core's.
  const auto doubleClick = [&] {
    return pointerTo(movingArea()) && xdotool({"click", "--repeat", "2", "--delay", "700", "1"});
  };
  ASSERT_TRUE(doubleClick());
  EXPECT_TRUE(waitUntil([&] { return maximized(); })) << top->geometry().width();
  pause(std::chrono::milliseconds(kCoreDoubleClickTime + 800));  // the next click starts anew
  ASSERT_TRUE(doubleClick());
  EXPECT_TRUE(waitUntil([&] { return normal(); })) << top->geometry().width();

  pause(std::chrono::milliseconds(kCoreDoubleClickTime + 800));
  ASSERT_TRUE(click(movingArea()));
  pause(std::chrono::milliseconds(kCoreDoubleClickTime + 800));
  ASSERT_TRUE(click(movingArea()));
  pause(1s);
  EXPECT_TRUE(normal()) << "clicks further apart than the core's time are no double click";
}

TEST_F(DesktopTabX11Test, TheWindowsOwnButtonsAct) {
  ASSERT_TRUE(click(centreOf(bar().maximizeButton())));
  EXPECT_TRUE(waitUntil([&] { return maximized(); }));
  pause(300ms);
  ASSERT_TRUE(click(centreOf(bar().maximizeButton())));
  EXPECT_TRUE(waitUntil([&] { return normal(); }));

  pause(300ms);
  ASSERT_TRUE(click(centreOf(bar().minimizeButton())));
  EXPECT_TRUE(waitUntil([&] { return top->isMinimized() && !top->windowHandle()->isExposed(); }));
  top->showNormal();
  ASSERT_TRUE(waitUntil([&] { return top->windowHandle()->isExposed(); }));
  pause(300ms);

  ASSERT_TRUE(click(centreOf(bar().closeButton())));
  EXPECT_TRUE(waitUntil([&] { return !top->isVisible(); }));
}

TEST_F(DesktopTabX11Test, DraggingTheBorderResizesTheWindow) {
  const QRect before = top->geometry();
  const QPoint corner = top->mapToGlobal(QPoint(before.width() - 2, before.height() - 2));
  ASSERT_TRUE(drag(corner, QPoint(120, 90)));
  ASSERT_TRUE(waitUntil([&] { return top->geometry().size() != before.size(); })) << "the window never resized";
  pause(300ms);
  EXPECT_EQ(top->geometry().topLeft(), before.topLeft());
  EXPECT_NEAR(top->geometry().width(), before.width() + 120, 20);
  EXPECT_NEAR(top->geometry().height(), before.height() + 90, 20);
}

TEST_F(DesktopTabX11Test, TheWheelOverTheTabsScrollsTheStrip) {
  std::shared_ptr<DesktopTabController> tabs = context.registry().find<DesktopTabController>();
  ASSERT_NE(tabs, nullptr);
  for (int i = 1; i <= 15; ++i) {
    const QString n = QString::number(i);
    tabs->add({.key = "k" + n, .label = "peer " + n, .page = new QLabel(n)});
  }
  tabs->jumpTo(0);
  StripScrollController& scroll = bar().stripScroll();
  ASSERT_TRUE(waitUntil([&] { return scroll.canScroll() && !scroll.animating(); }));
  ASSERT_EQ(scroll.offset(), 0);
  const int notch = int(DesktopTab::kWheelScrollFactor * DesktopTab::kWheelNotchPixels);

  // Over a tab: the tab passes the wheel on to the strip, which alone scrolls.
  QWidget* view = bar().stripView()->viewport();
  ASSERT_TRUE(pointerTo(view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2))));
  ASSERT_TRUE(xdotool({"click", "5"}));
  EXPECT_TRUE(waitUntil([&] { return scroll.offset() == notch && !scroll.animating(); })) << scroll.offset();
  ASSERT_TRUE(xdotool({"click", "4"}));
  EXPECT_TRUE(waitUntil([&] { return scroll.offset() == 0 && !scroll.animating(); })) << scroll.offset();
}

}  // namespace
}  // namespace vantor::ui
