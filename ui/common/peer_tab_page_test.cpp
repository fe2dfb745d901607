// test-label: ui
// The peer tab page offscreen on the stand-in core: hiding, showing and dragging tabs (and what
// is stored), clicks with a fixed tab index, the actions per tab, the search field, the view and
// sort menus, the selection bar's flows, and a walk for unnamed controls.
#include "ui/common/peer_tab_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Sends the event straight to the target inside the call, so the handlers have run when it
// returns. A release reports no button still held, while a press or a move reports the button as
// down, so a move reads as one made while holding it.
void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent event(type, at, target->mapToGlobal(at), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// The members are built in the order of their dependencies: the clock before the window, the
// window before the platform, the platform before its peer lists. The page waits for make(), so
// that a test can script the core's answers before it is built.
class PeerTabPageTest : public ::testing::Test {
 protected:
  PeerTabPageTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
    // Each PeersView asks this while it is constructed and starts its timer only after the answer.
    // True keeps its usual query interval.
    fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({true})});
  }
  // The page is destroyed before the core settles, so answers still on their way come in while the
  // window, the platform and the tab model are alive.
  ~PeerTabPageTest() override {
    page.reset();
    fake::settle();
  }
  // Whatever the page reads while it is built must be scripted before this call. The page is also
  // shown, because PeersView counts a card as visible only in a visible list.
  void make(PeerTabPageHooks hooks = {}) {
    tabs = std::make_unique<PeerTabModel>(window);
    page = std::make_unique<PeerTabPage>(window, *tabs, recent, fav, lan, std::move(hooks));
    page->resize(800, 500);
    page->show();
    settle();
  }
  void settle() {
    fake::settle();
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Plays the part of the core announcing a list. The event name must be the one a Peers below was
  // built with, and peers is a JSON array.
  void load(const char* event, const char* peers) {
    fake::waitFor(platform.tryHandle({{"name", event}, {"peers", peers}}));
    settle();
  }
  std::string lastStored(const std::string& key) {
    fake::settle();
    std::string value = "<none>";
    for (const fake::Call& call : fake::callsOf("wire_set_local_ui_option"))
      if (call.args.size() == 2 && call.args[0] == key) value = call.args[1];
    return value;
  }
  QToolButton* button(const char* name) { return page->findChild<QToolButton*>(name); }
  // Measured against the page, so a button counts as hidden when it or a parent within the page
  // is. A false answer also covers a name with no button.
  bool shown(const char* name) { return button(name) && button(name)->isVisibleTo(page.get()); }
  // Press and release fall on the same point, so the strip takes this as a click and not a drag.
  void click(QToolButton* target) {
    ASSERT_NE(target, nullptr);
    mouse(target, QEvent::MouseButtonPress, {4, 4});
    mouse(target, QEvent::MouseButtonRelease, {4, 4});
    settle();
  }
  // Ticks the visibility box of a tab in a fresh menu.
  void setVisible(int index, bool on) {
    std::unique_ptr<QMenu> menu(page->tabBar()->visibilityMenu(page.get()));
    auto* box = menu->findChild<QCheckBox*>(QString("peerTabVisible%1").arg(index));
    ASSERT_NE(box, nullptr);
    box->setChecked(on);
    settle();
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{window, DeviceInfo{"desk-1", "guid-1", QString()}};
  Peers recent{platform, {}, "load_recent_peers", "recent peer"};
  Peers fav{platform, {}, "load_fav_peers", "fav peer"};
  Peers lan{platform, {}, "load_lan_peers", "discovered peer"};
  std::unique_ptr<PeerTabModel> tabs;
  std::unique_ptr<PeerTabPage> page;
};

TEST_F(PeerTabPageTest, HideShowAndDragTabsAndStoreTheChoices) {
  fake::scriptSyncFor("wire_main_get_local_option", {"disable-discovery-panel"}, fake::syncText("Y"));
  make();
  EXPECT_EQ(page->tabBar()->button(2), nullptr) << "the discovery panel is off";
  {
    std::unique_ptr<QMenu> menu(page->tabBar()->visibilityMenu(page.get()));
    EXPECT_EQ(menu->findChild<QCheckBox*>("peerTabVisible2"), nullptr) << "nor in the visibility menu";
    EXPECT_EQ(menu->findChildren<QCheckBox*>().size(), 4);
  }
  setVisible(0, false);
  EXPECT_EQ(tabs->currentTab(), 1);
  // Five entries by tab index: tab 2 is still stored as true, because being switched off by the
  // option is kept apart from being hidden by the user.
  EXPECT_EQ(lastStored("peer-tab-visible"), "[false,true,true,true,true]");
  for (int i : {1, 3, 4}) setVisible(i, false);
  EXPECT_EQ(page->currentView()->objectName(), "noVisibleTabs");
  setVisible(3, true);
  EXPECT_EQ(tabs->currentTab(), 3) << "the only visible tab becomes current";
  for (int i : {0, 1}) setVisible(i, true);

  // Drag the first of the three visible tabs (0 1 3) past the last one.
  QToolButton* first = page->tabBar()->button(0);
  QToolButton* last = page->tabBar()->button(3);
  ASSERT_TRUE(first && last);
  // The events go to the pressed button, so the point has to be in its coordinates. It starts from
  // the last button's top right corner in the strip and goes 4 pixels further right and down, past
  // the last tab.
  const QPoint end = first->mapFrom(page->tabBar(), last->geometry().topRight() + QPoint(4, 4));
  mouse(first, QEvent::MouseButtonPress, {4, 4});
  mouse(first, QEvent::MouseMove, {20, 4});
  mouse(first, QEvent::MouseButtonRelease, end);
  settle();
  EXPECT_EQ(tabs->visibleEnabledOrderedIndexs(), (std::vector<int>{1, 3, 0}));
  // From 0 1 2 3 4, tab 0 is taken out and put back right after tab 3, which gives 1 2 3 0 4. Tab
  // 2 stays between 1 and 3 though the strip does not show it.
  EXPECT_EQ(lastStored("peer-tab-order"), "[1,2,3,0,4]") << "hidden tabs keep their places";
  EXPECT_EQ(lastStored("peer-tab-index"), "<none>") << "a drag is no click";

  click(page->tabBar()->button(1));
  EXPECT_EQ(tabs->currentTab(), 1);
  EXPECT_EQ(lastStored("peer-tab-index"), "1");
}

TEST_F(PeerTabPageTest, AFixedTabIndexIgnoresClicks) {
  fake::scriptSyncFor("wire_main_is_option_fixed", {"peer-tab-index"}, fake::syncBool(true));
  make();
  click(page->tabBar()->button(2));
  EXPECT_EQ(tabs->currentTab(), 0);
  EXPECT_EQ(lastStored("peer-tab-index"), "<none>");
}

TEST_F(PeerTabPageTest, ActionsPerTabSearchAndMenus) {
  make();
  EXPECT_FALSE(shown("select")) << "nothing shown on the tab";
  EXPECT_FALSE(shown("sortBy")) << "the recent tab keeps the core's order";
  EXPECT_FALSE(shown("refresh"));
  load("load_recent_peers", R"([{"id":"1"},{"id":"2"}])");
  EXPECT_TRUE(shown("select"));
  page->handleTabSelection(3);
  settle();
  EXPECT_TRUE(shown("sortBy"));
  EXPECT_TRUE(shown("refresh"));
  EXPECT_TRUE(shown("toggleTags"));
  page->handleTabSelection(0);
  settle();

  click(button("search"));
  auto* field = page->findChild<QLineEdit*>("peerSearch");
  ASSERT_TRUE(field && field->isVisibleTo(page.get()));
  field->setText("ab");
  // setText() does not emit textEdited, which Qt keeps for typing by the user, so the test emits
  // it.
  emit field->textEdited("ab");
  EXPECT_EQ(PeerViewState::of(window).searchText(), "ab");
  click(button("closeSearch"));
  EXPECT_EQ(PeerViewState::of(window).searchText(), "");
  EXPECT_TRUE(shown("search"));

  QMenu* view = button("changeView")->menu();
  ASSERT_NE(view, nullptr);
  QList<QAction*> entries = view->actions();
  ASSERT_EQ(entries.size(), 4);
  EXPECT_FALSE(entries[0]->isEnabled()) << "the header";
  entries[3]->trigger();
  EXPECT_EQ(PeerViewState::of(window).uiType(), PeerUiType::list);
  EXPECT_EQ(lastStored("peer-card-ui-type"), "2");
  fake::scriptSyncFor("wire_main_is_option_fixed", {"peer-card-ui-type"}, fake::syncBool(true));
  // The menu is refilled as it is about to open; emitting the signal does that without a popup.
  emit button("changeView")->menu()->aboutToShow();
  QMenu* lockedMenu = button("changeView")->menu();
  for (QAction* choice : lockedMenu->actions()) EXPECT_FALSE(choice->isEnabled());

  QMenu* sort = button("sortBy")->menu();
  sort->actions()[4]->trigger();
  EXPECT_EQ(PeerViewState::of(window).sort(), "Status");
  EXPECT_EQ(lastStored("peer-sorting"), "Status");
}

TEST_F(PeerTabPageTest, SelectionBarFlows) {
  make();
  page->handleTabSelection(1);
  load("load_fav_peers", R"([{"id":"1"},{"id":"2"},{"id":"3"}])");
  click(button("select"));
  ASSERT_TRUE(tabs->multiSelectionMode());
  EXPECT_FALSE(shown("deleteSelection")) << "nothing chosen yet";
  EXPECT_TRUE(shown("selectAll"));
  PeersView* view = page->peersView(PeerTabIndex::fav);
  ASSERT_NE(view, nullptr);
  tabs->select(view->shown().peers()[0]);
  tabs->select(view->shown().peers()[2]);
  settle();
  EXPECT_EQ(page->findChild<QLabel*>("selectionCount")->text(), "2 Selected");
  EXPECT_TRUE(shown("deleteSelection"));
  EXPECT_FALSE(shown("favSelection")) << "only on the recent tab";
  // The core's list holds 9, which the tab does not show. Taking the chosen 1 and 3 out of 3 9 2 1
  // leaves 9 2, so the result comes from this list and not from the cards.
  fake::scriptReplies("wire_main_get_fav", {fake::ok(fake::list({{std::string("3")}, {std::string("9")}, {std::string("2")}, {std::string("1")}}))});
  fake::waitFor(page->deleteSelection());
  settle();
  const auto stored = fake::callsOf("wire_main_store_fav");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args.back(), "[9, 2]") << "the others keep their stored order";
  EXPECT_FALSE(tabs->multiSelectionMode());

  page->handleTabSelection(0);
  load("load_recent_peers", R"([{"id":"1"},{"id":"5"}])");
  tabs->setMultiSelectionMode(true);
  tabs->selectAll();
  settle();
  EXPECT_FALSE(shown("selectAll")) << "every shown peer is chosen";
  EXPECT_TRUE(shown("favSelection"));
  // 5 is already a favourite and 1 is not, so 5 keeps its place and 1 is added behind it, although
  // the cards run 1, 5.
  fake::scriptReplies("wire_main_get_fav", {fake::ok(fake::list({{std::string("5")}}))});
  fake::waitFor(page->addSelectionToFav());
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_store_fav").back().args.back(), "[5, 1]") << "no duplicate";
}

// The selection bar's favourites flows with a list the core could not read: nothing is stored
// in its place, which would drop every other favourite.
TEST_F(PeerTabPageTest, AFavouritesListThatCannotBeReadIsNotReplaced) {
  make();
  page->handleTabSelection(1);
  load("load_fav_peers", R"([{"id":"1"},{"id":"2"}])");
  fake::scriptReplies("wire_main_get_fav", {fake::error("BRIDGE", "busy")});
  tabs->setMultiSelectionMode(true);
  tabs->selectAll();
  settle();
  fake::waitFor(page->deleteSelection());
  page->handleTabSelection(0);
  load("load_recent_peers", R"([{"id":"5"}])");
  tabs->setMultiSelectionMode(true);
  tabs->selectAll();
  settle();
  fake::waitFor(page->addSelectionToFav());
  settle();
  EXPECT_TRUE(fake::callsOf("wire_main_store_fav").empty());
  EXPECT_FALSE(tabs->multiSelectionMode());
}

TEST_F(PeerTabPageTest, BookTabActionsFollowTheirHooks) {
  bool console = false;
  std::vector<QStringList> edited;
  PeerTabPageHooks hooks;
  hooks.showWebConsole = [&] { return console; };
  hooks.canEditTags = [] { return true; };
  // The captures live in the lambda object and not in the coroutine, so the hook has to outlive
  // the task.
  hooks.editTags = [&](QStringList ids) -> QCoro::Task<bool> {
    edited.push_back(ids);
    co_return true;
  };
  hooks.tabView = [&](PeerTabIndex, QWidget* parent) -> QWidget* {
    // A book view over the recent list, so that the recent load event can fill it without an
    // address book.
    return new PeersView(window, *tabs, recent, PeerTabIndex::ab, {}, {}, parent);
  };
  make(hooks);
  page->handleTabSelection(3);
  settle();
  EXPECT_FALSE(shown("webConsole"));
  console = true;
  // Changing the variable redraws nothing; leaving the tab and coming back makes the page ask the
  // hook again.
  page->handleTabSelection(0);
  page->handleTabSelection(3);
  settle();
  EXPECT_TRUE(shown("webConsole"));
  load("load_recent_peers", R"([{"id":"7"},{"id":"8"}])");
  tabs->setMultiSelectionMode(true);
  tabs->selectAll();
  settle();
  EXPECT_TRUE(shown("editSelectionTags"));
  fake::waitFor(page->editSelectionTags());
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0], QStringList({"7", "8"}));
  EXPECT_FALSE(tabs->multiSelectionMode());
}

TEST_F(PeerTabPageTest, EveryControlHasANameForScreenReaders) {
  make();
  load("load_recent_peers", R"([{"id":"1"}])");
  click(button("search"));
  // Checked once with the search field open and once with the selection bar, because the bar
  // replaces the strip and one walk could not meet both.
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
  tabs->setMultiSelectionMode(true);
  tabs->selectAll();
  settle();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
}

}  // namespace
}  // namespace vantor::ui
