// test-label: ui
#include "ui/desktop/widgets/tab_window_events.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_eventually.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"


#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

// A main window (0) that records the calls it gets, and one tabbed window under test: window 1
// of the given type with two tabs, or the main window itself for the main types.
struct TabbedWindow {
  explicit TabbedWindow(DesktopTabType type, TabWindowHooks extra = {}) : tabs(type, clock) {
    host.adoptMainWindow(&main_widget, {});
    host.context(0)->channel().setMethodHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
      toMain.push_back(call.method + " " + QString::number(call.arguments.toMap().value("id").toLongLong()));
      co_return QVariant();
    });
    const int64_t id = isMainEngine(type) ? 0 : *host.createWindow("{}");
    window = host.context(id);
    controller.emplace(WindowController::fromWindowId(host, id));
    controller->show();
    for (const char* key : {"A", "B"}) tabs.add({.key = key, .label = key, .page = new QWidget});
    tabs.onClosingNotice = [this](const TabInfo& tab) { closed.push_back(tab.key); };
    extra.saveFrame = [this](bool flush) -> QCoro::Task<QString> {
      saves.push_back(flush);
      co_return QString();
    };
    manager.emplace(*window, MultiWindowManagerHooks{});  // this window's own
    events.emplace(*window, context, tabs, state, *manager, std::move(extra));
  }
  bool hidden() const { return controller->isHidden(); }

  QApplication& qt = testkit::qt_application();
  testkit::ManualUiClock clock;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget main_widget;
  MultiWindowContext* window = nullptr;
  WindowContext context{1, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  std::optional<WindowController> controller;
  StateGlobal state{1, nullptr, nullptr};
  DesktopTabController tabs;
  std::optional<MultiWindowManager> manager;
  std::vector<QString> toMain, closed;
  std::vector<bool> saves;
  std::optional<TabWindowEvents> events;
};

TEST(TabWindowEventsTest, AClosedSessionWindowClearsItsTabsHidesAndTellsMain) {
  TabbedWindow w(DesktopTabType::kRemoteScreen);
  w.window->channel().dispatchEvent("close");
  ASSERT_TRUE(testkit::qt_eventually([&] { return !w.toMain.empty(); }));
  EXPECT_EQ(w.toMain, std::vector<QString>{"hide 1"});
  EXPECT_EQ(w.closed, (std::vector<QString>{"A", "B"}));
  EXPECT_EQ(w.tabs.length(), 0);
  EXPECT_TRUE(w.hidden());
  EXPECT_EQ(w.saves, std::vector<bool>{true});
}

TEST(TabWindowEventsTest, APageThatHoldsTheCloseBackKeepsWindowAndTabs) {
  TabbedWindow w(DesktopTabType::kRemoteScreen,
                 {.onWindowCloseButton = []() -> QCoro::Task<bool> { co_return false; }});
  QCoro::waitFor(w.events->close());
  EXPECT_FALSE(w.hidden());
  EXPECT_EQ(w.tabs.length(), 2);
  EXPECT_TRUE(w.toMain.empty());
}

TEST(TabWindowEventsTest, FullScreenIsLeftFirstAndTheWindowClosesAfterTheDelay) {
  TabbedWindow w(DesktopTabType::kRemoteScreen);
  w.controller->setFullscreen(true);
  w.state.setFullscreen(true, false);
  QCoro::Task<> closing = w.events->close();
  EXPECT_FALSE(w.state.fullscreen()());
  EXPECT_FALSE(w.controller->isFullScreen());
  w.clock.advance(TabWindowEvents::kFullscreenPoll + TabWindowEvents::kCloseAfterFullscreen - Millis(1));
  EXPECT_FALSE(w.hidden()) << "one poll, then 700 ms";
  w.clock.advance(Millis(1));
  ASSERT_TRUE(testkit::qt_eventually([&] { return !w.toMain.empty(); }));
  EXPECT_TRUE(w.hidden());
}

TEST(TabWindowEventsTest, TheMainWindowHidesAndLeavesTheActiveSet) {
  TabbedWindow w(DesktopTabType::kMain);
  QCoro::waitFor(w.manager->registerActiveWindow(0));
  QCoro::waitFor(w.events->close());
  EXPECT_TRUE(w.hidden());
  EXPECT_TRUE(w.manager->activeWindows().empty());
  EXPECT_TRUE(w.manager->inactiveWindows().empty());
  EXPECT_EQ(w.tabs.length(), 2) << "the main window keeps its tabs";
  EXPECT_TRUE(w.toMain.empty());
}

TEST(TabWindowEventsTest, StateFollowsMaximizeMinimizeAndFocus) {
  TabbedWindow w(DesktopTabType::kRemoteScreen);
  w.window->channel().dispatchEvent("minimize");
  EXPECT_TRUE(w.state.minimized);
  w.window->channel().dispatchEvent("restore");
  EXPECT_FALSE(w.state.minimized) << "back from minimized";
  w.window->channel().dispatchEvent("minimize");
  EXPECT_TRUE(w.state.minimized);
  w.window->channel().dispatchEvent("maximize");
  EXPECT_FALSE(w.state.minimized);
  EXPECT_TRUE(w.state.maximized()());
  w.window->channel().dispatchEvent("unmaximize");
  EXPECT_FALSE(w.state.maximized()());
  w.window->channel().dispatchEvent("focus");
  EXPECT_TRUE(w.state.focused()());
  w.window->channel().dispatchEvent("blur");
  EXPECT_FALSE(w.state.focused()());
  w.window->channel().dispatchEvent("moved");
  EXPECT_EQ(w.saves, (std::vector<bool>{false, false, false}));

  // The window's own state is read once, 500 ms after the start, and set after the next frame:
  // a maximize the state missed is caught up then.
  w.controller->maximize();
  QCoreApplication::processEvents();
  w.state.setMaximized(false);
  w.clock.advance(TabWindowEvents::kMaximizedCheck + Millis(100));
  EXPECT_TRUE(w.state.maximized()());
}

}  // namespace
}  // namespace vantor::ui
