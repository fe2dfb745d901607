// test-label: ui
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantor::ui {
namespace {

// A controller with tabs of the given keys (each with a page) and a journal of its callbacks.
struct Tabs {
  explicit Tabs(std::vector<QString> keys, bool incomingOrOutgoingOnly = false)
      : controller(DesktopTabType::kRemoteScreen, clock, incomingOrOutgoingOnly) {
    for (const QString& key : keys) controller.add({.key = key, .label = key, .page = new QWidget});
    controller.onSelected = [this](QString key) { log.push_back("selected " + key); };
    controller.onRemoved = [this](int index, QString key) { log.push_back("removed " + QString::number(index) + key); };
    controller.onClosingNotice = [this](const TabInfo& tab) { log.push_back("closing " + tab.key); };
  }
  QString selectedKey() const { return controller.tabs().at(controller.selected()).key; }
  std::vector<QString> keys() const {
    std::vector<QString> out;
    for (const TabInfo& tab : controller.tabs()) out.push_back(tab.key);
    return out;
  }

  QApplication& qt = testkit::qt_application();
  testkit::ManualUiClock clock;
  DesktopTabController controller;
  std::vector<QString> log;
};

TEST(DesktopTabControllerTest, RemovingPicksTheTabToSelectByItsPlace) {
  struct Case {
    std::vector<QString> tabs;
    QString selected, removed, expected;
  } cases[] = {
      {{"A", "B", "C"}, "C", "C", "B"},       // the last, selected: the one before
      {{"A", "B", "C"}, "B", "C", "A"},       // the last, after the selection: selection - 1
      {{"A", "B", "C"}, "A", "B", "A"},       // after the selection, not the last: index 0
      {{"A", "B", "C", "D"}, "B", "C", "A"},  // after the selection, not the last: index 0
      {{"A", "B", "C", "D"}, "B", "A", "B"},  // before the selection: it stays on its tab
      {{"A"}, "A", "A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.selected + " selected, removing " + c.removed).toStdString());
    Tabs tabs(c.tabs);
    ASSERT_TRUE(tabs.controller.jumpToByKey(c.selected));
    tabs.log.clear();
    tabs.controller.closeBy(c.removed);
    const int index = std::find(c.tabs.begin(), c.tabs.end(), c.removed) - c.tabs.begin();
    std::vector<QString> expected_log{"closing " + c.removed};
    if (!c.expected.isEmpty()) expected_log.push_back("selected " + c.expected);
    expected_log.push_back("removed " + QString::number(index) + c.removed);
    EXPECT_EQ(tabs.log, expected_log);
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(tabs.selectedKey(), c.expected);
    }
  }
}

TEST(DesktopTabControllerTest, AddingAnExistingKeySelectsItQuietlyAndKeepsItsPage) {
  for (bool incomingOrOutgoingOnly : {false, true}) {
    Tabs tabs({"A", "B"}, incomingOrOutgoingOnly);
    QWidget* page = tabs.controller.pageByKey("A");
    QPointer<QWidget> second = new QWidget;
    tabs.controller.add({.key = "A", .label = "again", .page = second});
    EXPECT_EQ(tabs.controller.selected(), 0);
    EXPECT_EQ(tabs.controller.length(), 2);
    EXPECT_EQ(tabs.controller.pageByKey("A"), page);
    EXPECT_EQ(tabs.controller.tabs()[0].label, "A");
    // Only a build that accepts or makes connections only reports every selection.
    EXPECT_EQ(tabs.log, incomingOrOutgoingOnly ? std::vector<QString>{"selected A"} : std::vector<QString>{});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull()) << "the page that came with the duplicate is not kept";
  }
}

TEST(DesktopTabControllerTest, ClosingWithNothingToCloseChangesNothing) {
  Tabs empty({});
  empty.controller.closeBy();
  empty.controller.remove(0);
  EXPECT_TRUE(empty.log.empty());

  Tabs tabs({"A", "B"});
  tabs.controller.closeBy("Z");
  tabs.controller.remove(2);
  tabs.controller.remove(-1);
  EXPECT_EQ(tabs.keys(), (std::vector<QString>{"A", "B"}));
  EXPECT_TRUE(tabs.log.empty());
  EXPECT_FALSE(tabs.controller.jumpTo(-1));
  EXPECT_FALSE(tabs.controller.jumpToByKey("Z"));
  EXPECT_EQ(tabs.controller.selected(), 1);
}

TEST(DesktopTabControllerTest, ClearNoticesEveryTabButRemovesNone) {
  Tabs tabs({"A", "B", "C"});
  QPointer<QWidget> page = tabs.controller.pageByKey("B");
  tabs.controller.clear();
  EXPECT_EQ(tabs.log, (std::vector<QString>{"closing A", "closing B", "closing C"}));
  EXPECT_EQ(tabs.controller.length(), 0);
  EXPECT_EQ(tabs.controller.selected(), 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(page.isNull());
}

TEST(DesktopTabControllerTest, ReplacingAllKeepsTheSharedPagesAndSelectsTheLastInOneStep) {
  Tabs tabs({"A", "B", "C"});
  QPointer<QWidget> a = tabs.controller.pageByKey("A"), b = tabs.controller.pageByKey("B"),
                    c = tabs.controller.pageByKey("C");
  QPointer<QWidget> d = new QWidget, duplicate = new QWidget;
  int changes = 0;
  std::vector<int> pages;
  QObject::connect(&tabs.controller, &DesktopTabController::changed, [&] { ++changes; });
  QObject::connect(&tabs.controller, &DesktopTabController::pageRequested, [&](int index) { pages.push_back(index); });
  tabs.clock.advance(Millis(200));
  pages.clear();
  tabs.log.clear();

  tabs.controller.replaceAll({{.key = "B", .label = "B", .page = b},
                              {.key = "D", .label = "D", .page = d},
                              {.key = "B", .label = "again", .page = duplicate}});
  EXPECT_EQ(tabs.keys(), (std::vector<QString>{"B", "D"}));
  EXPECT_EQ(tabs.selectedKey(), "B") << "the last one given, as a row of adds selects it";
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(tabs.log, (std::vector<QString>{"closing A", "closing B", "closing C"}));
  tabs.clock.advance(Millis(100));
  EXPECT_EQ(pages, (std::vector<int>{0}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(c.isNull());
  EXPECT_TRUE(duplicate.isNull());
  EXPECT_EQ(tabs.controller.pageByKey("B"), b.data());
  EXPECT_EQ(tabs.controller.pageByKey("D"), d.data());

  tabs.controller.replaceAll({});
  EXPECT_EQ(tabs.controller.length(), 0);
  EXPECT_EQ(changes, 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(b.isNull());
  EXPECT_TRUE(d.isNull());
}

TEST(DesktopTabControllerTest, AFailingClosingNoticeStillRemovesTheTab) {
  Tabs tabs({"A", "B"});
  tabs.controller.onClosingNotice = [](const TabInfo&) { throw std::runtime_error("session gone"); };
  tabs.controller.remove(0);
  EXPECT_EQ(tabs.keys(), (std::vector<QString>{"B"}));
}

TEST(DesktopTabControllerTest, ThePageFollowsEachSelectionAfterItsDelay) {
  Tabs tabs({"A", "B", "C"});
  std::vector<int> pages;
  QObject::connect(&tabs.controller, &DesktopTabController::pageRequested, [&](int index) { pages.push_back(index); });
  tabs.clock.advance(Millis(200));
  pages.clear();

  tabs.controller.jumpTo(0);
  tabs.clock.advance(Millis(50));
  tabs.controller.jumpTo(1);
  tabs.clock.advance(Millis(99));
  EXPECT_EQ(pages, (std::vector<int>{0}));
  tabs.clock.advance(Millis(1));
  EXPECT_EQ(pages, (std::vector<int>{0, 1})) << "the last jump to fire wins";
}

// A session page showing one display.
struct DisplayPage : QWidget, SessionDisplayPage {
  DisplayPage(bool camera, int display) : camera(camera), display(display) {}
  bool isCamera() const override { return camera; }
  int currentDisplay() const override { return display; }
  bool camera;
  int display;
};

// A connection closing closes its tab; in a terminal window, whose tabs may share the connection,
// the window's own close from the connection runs instead: every tab goes and the window with
// them, without the questions of its close button. A failing one is logged.
TEST(DesktopTabControllerTest, AClosedConnectionClosesItsTabOrTheTerminalWindow) {
  struct Case {
    WindowType window;
    DesktopTabType tabs;
    bool failing;
    std::vector<QString> left;
    int closedFromConnection;
  } cases[] = {
      {WindowType::kRemoteDesktop, DesktopTabType::kRemoteScreen, false, {"peer-2"}, 0},
      {WindowType::kTerminal, DesktopTabType::kTerminal, false, {"peer-1", "peer-2"}, 1},
      {WindowType::kTerminal, DesktopTabType::kTerminal, true, {"peer-1", "peer-2"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.window));
    testkit::qt_application();
    testkit::ManualUiClock clock;
    WindowContext window(1, AppType::kTerminal, {}, {}, &clock);
    window.setLaunch({.windowId = 1, .windowType = c.window, .desktopType = DesktopType::kTerminal});
    auto tabs = window.registry().put(std::make_shared<DesktopTabController>(c.tabs, clock));
    for (const char* key : {"peer-1", "peer-2"}) tabs->add({.key = key, .label = key, .page = new QWidget});
    int closedFromConnection = 0;
    tabs->onCloseFromConnection = [&] {
      ++closedFromConnection;
      if (c.failing) throw std::runtime_error("gone");
    };
    testkit::QtLogLines log;
    closeConnection(window, QString("peer-1"));
    EXPECT_EQ(closedFromConnection, c.closedFromConnection);
    std::vector<QString> left;
    for (const TabInfo& tab : tabs->tabs()) left.push_back(tab.key);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(log.startingWith("[closeConnection] Failed to close terminal window: gone").size(), c.failing ? 1u : 0u);
  }
}

TEST(DesktopTabControllerTest, ADisplayIsFoundAmongTheTabsOfOnePeer) {
  Tabs tabs({});
  tabs.controller.add({.key = "P", .label = "P", .page = new DisplayPage(false, 0)});
  tabs.controller.add({.key = "P", .label = "P", .page = new DisplayPage(false, 1)});  // the same key: kept out
  tabs.controller.add({.key = "Q", .label = "Q", .page = new DisplayPage(true, 1)});
  EXPECT_TRUE(tabs.controller.jumpToByKeyAndDisplay("P", 0));
  EXPECT_EQ(tabs.selectedKey(), "P");
  EXPECT_FALSE(tabs.controller.jumpToByKeyAndDisplay("P", 1));
  EXPECT_FALSE(tabs.controller.jumpToByKeyAndDisplay("Q", 1));
  EXPECT_TRUE(tabs.controller.jumpToByKeyAndDisplay("Q", 1, true));
  EXPECT_EQ(tabs.selectedKey(), "Q");
}

}  // namespace
}  // namespace vantor::ui
