// test-label: ui
#include "ui/desktop/widgets/desktop_tab.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/state_model.h"

#include <QMenu>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

// A window holding a tab bar on a manual clock.
struct Window {
  explicit Window(DesktopTabType type, DesktopTabOptions options = {})
      : controller(type, clock), bar(new DesktopTab(controller, state, clock, 500, std::move(options))) {
    top.resize(800, 600);
    bar->setParent(&top);
    top.show();
  }
  QApplication& qt = testkit::qt_application();
  testkit::ManualUiClock clock;
  StateGlobal state{0, nullptr, nullptr};
  DesktopTabController controller;
  QWidget top;
  DesktopTab* bar;
};

TEST(DesktopTabTest, APeerTabIsLabelledByItsAliasAndHost) {
  namespace fake = vantor::testing::fake_core;
  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge = testkit::freshBridge(context);
  fake::scriptSync("wire_main_get_peer_sync", fake::list({{std::string(R"({"info":{"hostname":"Box"}})")}, {true}}));
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"123", "alias"},
                      fake::list({{std::string("office")}, {true}}));
  EXPECT_EQ(DesktopTab::tablabelGetter(bridge, "123"), "office@Box");
  // No alias, or none the core can tell: the ID.
  EXPECT_EQ(DesktopTab::tablabelGetter(bridge, "456"), "456@Box");
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"789", "alias"},
                      fake::list({{std::string("failed")}, {false}}));
  EXPECT_EQ(DesktopTab::tablabelGetter(bridge, "789"), "789@Box");
}

TEST(DesktopTabTest, OneRightMenuAtATimeForAtMostFiveMinutes) {
  Window w(DesktopTabType::kRemoteScreen);
  QPointer<QMenu> first = new QMenu;
  first->addAction("one");
  w.bar->showRightMenu(first, {10, 10});
  QPointer<QMenu> second = new QMenu;
  second->addAction("two");
  w.bar->showRightMenu(second, {20, 20});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(w.bar->rightMenu(), second.data());
  w.clock.advance(DesktopTab::kRightMenuLimit - Millis(1));
  EXPECT_TRUE(second->isVisible());
  w.clock.advance(Millis(1));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());
}

TEST(DesktopTabTest, AMainWindowWithOnlyHomeShowsNoStrip) {
  Window w(DesktopTabType::kMain);
  w.controller.add({.key = "Home", .label = "Home", .closable = false, .page = new QWidget});
  EXPECT_FALSE(w.bar->stripShown());
  QPointer<QWidget> settings = new QWidget;
  w.controller.add({.key = "Settings", .label = "Settings", .page = settings});
  EXPECT_TRUE(w.bar->stripShown());
  EXPECT_EQ(w.controller.selected(), 1);

  // The page follows the selection after its delay.
  EXPECT_NE(w.bar->pageArea()->currentWidget(), settings);
  w.clock.advance(DesktopTabController::kPageJumpDelay);
  EXPECT_EQ(w.bar->pageArea()->currentWidget(), settings);

  Window remote(DesktopTabType::kRemoteScreen);
  remote.controller.add({.key = "123", .label = "123", .page = new QWidget});
  EXPECT_TRUE(remote.bar->stripShown());
}

TEST(DesktopTabTest, ADoubleTapWithinTheCoresTimeTogglesMaximize) {
  Window w(DesktopTabType::kMain);
  EXPECT_FALSE(w.bar->tapMoveArea());
  w.clock.advance(Millis(200));
  EXPECT_TRUE(w.bar->tapMoveArea());
  EXPECT_TRUE(w.top.isMaximized());
  EXPECT_TRUE(w.state.maximized()());
  w.clock.advance(Millis(200));
  EXPECT_TRUE(w.bar->tapMoveArea());
  EXPECT_FALSE(w.top.isMaximized());
  EXPECT_FALSE(w.state.maximized()());
  w.clock.advance(Millis(500));
  EXPECT_FALSE(w.bar->tapMoveArea()) << "not within 500 ms";

  Window fixed(DesktopTabType::kRemoteScreen, {.showMaximize = false});
  fixed.bar->tapMoveArea();
  fixed.clock.advance(Millis(100));
  EXPECT_FALSE(fixed.bar->tapMoveArea());
  EXPECT_FALSE(fixed.top.isMaximized());
}

TEST(DesktopTabTest, FullScreenHidesTheBar) {
  Window w(DesktopTabType::kRemoteScreen);
  EXPECT_TRUE(w.bar->bar()->isVisible());
  w.state.setFullscreen(true);
  EXPECT_FALSE(w.bar->bar()->isVisible());
  w.state.setFullscreen(false);
  EXPECT_TRUE(w.bar->bar()->isVisible());
}

}  // namespace
}  // namespace vantor::ui
