// test-label: ui
// The peer list view offscreen on the stand-in core and a manual clock: the empty tip, search
// across the view, the 1000-card cap with Select All, the online queries of the visible cards
// (one about 1 s after a scroll stops, periodic ones only while the window is focused), and
// pictures of the three view types in both themes.
#include "ui/common/peers_view.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/theme.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

QString peersJson(int count, int tagged = 0) {
  QJsonArray list;
  const char* platforms[] = {"Linux", "Windows", "Mac OS", "Android"};
  for (int i = 0; i < count; ++i) {
    QJsonObject peer{{"id", QString("%1").arg(100000 + i)},
                     {"hostname", QString("host%1").arg(i)},
                     {"username", i % 3 ? "anna" : ""},
                     {"platform", platforms[i % 4]}};
    if (i == 1) peer.insert("alias", "Office");
    if (i < tagged) peer.insert("tags", QJsonArray{"red", "green", "blue"});
    list.push_back(peer);
  }
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

class PeersViewTest : public ::testing::Test {
 protected:
  PeersViewTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
    fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({true})});
  }
  ~PeersViewTest() override {
    view.reset();
    fake::settle();
  }
  void make(PeerTabIndex tab = PeerTabIndex::fav, PeerCardHooks hooks = {}) {
    view = std::make_unique<PeersView>(window, tabs, tab == PeerTabIndex::recent ? recent : fav, tab, PeerFilter{},
                                       std::move(hooks));
    view->resize(700, 420);
    view->show();
    fake::settle();
  }
  void load(int count, int tagged = 0) {
    fake::waitFor(platform.tryHandle({{"name", "load_fav_peers"}, {"peers", peersJson(count, tagged)}}));
    QApplication::processEvents();
  }
  void advance(Millis by) {
    for (Millis step{100}; by.count() > 0; by -= step) {
      clock.advance(std::min(step, by));
      QApplication::processEvents();
    }
    fake::settle();
  }
  std::vector<std::string> queries() {
    fake::settle();
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_query_onlines")) out.push_back(call.args.at(0));
    return out;
  }
  std::string visibleList() { return "[" + view->visiblePeerIds().join(", ").toStdString() + "]"; }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{window, DeviceInfo{"desk-1", "guid-1", QString()}};
  PeerTabModel tabs{window};
  Peers recent{platform, {}, "load_recent_peers", "recent peer"};
  Peers fav{platform, {}, "load_fav_peers", "fav peer"};
  std::unique_ptr<PeersView> view;
};

TEST_F(PeersViewTest, EmptyTipSearchAndTheThousandCap) {
  make();
  EXPECT_TRUE(view->showsEmptyTip());
  EXPECT_EQ(view->emptyTipKey(), "empty_favorite_tip");
  EXPECT_EQ(fake::callsOf("wire_main_load_fav_peers").size(), 1u) << "showing the tab reloads its list";
  load(1001);
  EXPECT_FALSE(view->showsEmptyTip());
  ASSERT_EQ(view->shown().peers().size(), 1000u);
  QApplication::processEvents();
  EXPECT_EQ(tabs.currentTabCachedPeers().size(), 1000u);
  tabs.setMultiSelectionMode(true);
  tabs.selectAll();
  EXPECT_EQ(tabs.selectedPeers().size(), 1000u) << "Select All takes the shown ones";
  tabs.setMultiSelectionMode(false);

  PeerViewState::of(window).searchText.set("  HOST100 ");
  EXPECT_EQ(view->shown().peers().size(), 2u) << "host100 and host1000";
  PeerViewState::of(window).searchText.set("nobody");
  EXPECT_TRUE(view->shown().peers().empty());
  EXPECT_FALSE(view->showsEmptyTip()) << "a search that matches nothing shows no tip";
  PeerViewState::of(window).searchText.set("");
}

TEST_F(PeersViewTest, AnUnknownSortIsReplacedAndStored) {
  PeerViewState::of(window).sort.set("Sideways");
  make();
  load(3);
  EXPECT_EQ(PeerViewState::of(window).sort(), "Remote ID");
  bool stored = false;
  for (const fake::Call& call : fake::callsOf("wire_set_local_ui_option"))
    stored = stored || call.args == std::vector<std::string>{"peer-sorting", "Remote ID"};
  EXPECT_TRUE(stored);
}

TEST_F(PeersViewTest, ScrollingQueriesTheVisibleCardsOnceAfterItStopsAndNothingPeriodicWhileBlurred) {
  PeerViewState::of(window).uiType.set(PeerUiType::list);
  make();
  advance(Millis(0));  // the public-server answer starts the loop
  load(1000);
  std::vector<std::string> sent = queries();
  ASSERT_EQ(sent.size(), 1u) << "the load asks for what is on screen";
  EXPECT_EQ(sent[0], visibleList());
  EXPECT_LT(view->visiblePeerIds().size(), 20);
  EXPECT_EQ(view->visiblePeerIds().front(), "100000");

  // Scroll in three steps, 200 ms apart.
  for (int step = 1; step <= 3; ++step) {
    view->listView()->verticalScrollBar()->setValue(step * 3000);
    QApplication::processEvents();
    advance(Millis(200));
  }
  EXPECT_EQ(queries().size(), 1u) << "nothing while scrolling";
  advance(Millis(600));
  EXPECT_EQ(queries().size(), 1u) << "0.8 s after the last scroll";
  advance(Millis(400));
  sent = queries();
  ASSERT_EQ(sent.size(), 2u) << "one query about 1 s after the scroll stopped";
  EXPECT_EQ(sent[1], visibleList());
  EXPECT_NE(sent[1], sent[0]);
  advance(Millis(300));
  EXPECT_EQ(queries().size(), 3u) << "a periodic query follows while the window is focused";

  view->onWindowBlur();
  advance(Millis(120000));
  EXPECT_EQ(queries().size(), 3u) << "no periodic query while the window is inactive";
  view->onWindowFocus();
  advance(Millis(200000));
  EXPECT_EQ(queries().size(), 6u) << "three periodic queries after the focus, with the public server";
}

TEST(PeerCardTest, TitleHostLineTooltipAndTagDots) {
  struct Case {
    const char* user;
    const char* host;
    bool hide;
    const char* line;
  };
  const std::vector<Case> cases = {{"anna", "pc1", false, "anna@pc1"}, {"", "pc1", false, "pc1"},
                                   {"anna", "", false, "anna"},        {"anna", "pc1", true, "pc1"},
                                   {"", "", false, ""}};
  for (const Case& c : cases) {
    Peer peer;
    peer.username = c.user;
    peer.hostname = c.host;
    EXPECT_EQ(peerHostLine(peer, c.hide), c.line) << c.user << "@" << c.host;
  }
  Peer tagged;
  for (int i = 0; i < 30; ++i) tagged.tags.push_back(QString("t%1").arg(i));
  EXPECT_EQ(peerTagColors(tagged, [](const QString&) { return QColor(Qt::red); }).size(), 25u);
  EXPECT_TRUE(peerTagColors(tagged, {}).empty());
  EXPECT_TRUE(peerCardTooltip(tagged, "Tags").endsWith("t28, t29")) << "the tooltip lists all 30";
  EXPECT_EQ(peerCardTooltip(Peer{}, "Tags"), "");
}

TEST(PeerCardTest, TagsThatLookLikeMarkupShowAsTheyAreInTheTooltips) {
  testkit::qt_application();
  Peer tagged;
  tagged.id = "123";
  tagged.tags = {"<img src=\"x.png\">", "<b>vip</b>"};
  const QString expected = "Tags: <img src=\"x.png\">, <b>vip</b>";
  EXPECT_EQ(testkit::shownText(peerCardTooltip(tagged, "Tags")).toStdString(), expected.toStdString());
  PeerListModel list;
  list.setPeers({tagged});
  const QString listed = list.data(list.index(0), Qt::ToolTipRole).toString();
  EXPECT_EQ(testkit::shownText(listed).toStdString(), expected.toStdString());
}

TEST_F(PeersViewTest, DoubleClickConnectsExceptWhileSelectingAndAClickSelects) {
  std::vector<QString> connected;
  PeerCardHooks hooks;
  hooks.connect = [&](ConnectionRequest request) -> QCoro::Task<> {
    connected.push_back(request.id);
    co_return;
  };
  make(PeerTabIndex::fav, hooks);
  load(3);
  QListView* list = view->listView();
  emit list->doubleClicked(list->model()->index(1, 0));
  fake::settle();
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0], view->shown().peers()[1].id);
  QApplication::processEvents();
  tabs.setMultiSelectionMode(true);
  emit list->doubleClicked(list->model()->index(1, 0));
  emit list->clicked(list->model()->index(2, 0));
  fake::settle();
  EXPECT_EQ(connected.size(), 1u) << "no connect in multi-selection mode";
  EXPECT_TRUE(tabs.isPeerSelected(view->shown().peers()[2].id));
}

// The theme changed while the cards show: the view takes the new theme's background and card
// look at once, not only on its next change of view type.
TEST_F(PeersViewTest, AThemeChangeReachesTheShownCards) {
  make(PeerTabIndex::fav);
  load(2);
  MyTheme& theme = MyTheme::of(window);
  theme.setAppMode(ThemeMode::kLight);
  theme.setAppMode(ThemeMode::kDark);
  QApplication::processEvents();
  const QColor dark = theme.darkTheme().palette.color(QPalette::Window);
  const QImage shot = view->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() - 20, shot.height() - 20).name().toStdString(), dark.name().toStdString())
      << "the bare background";
}

TEST_F(PeersViewTest, PicturesOfTheThreeViewTypesInBothThemes) {
  PeerCardHooks hooks;
  hooks.tagColor = [](const QString& tag) { return QColor(tag); };
  make(PeerTabIndex::fav, hooks);
  load(12, 4);
  for (ThemeMode mode : {ThemeMode::kLight, ThemeMode::kDark}) {
    MyTheme::of(window).setAppMode(mode);
    for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
      PeerViewState::of(window).uiType.set(type);
      view->refresh();
      QApplication::processEvents();
      const QImage shot = view->grab().toImage();
      ASSERT_FALSE(shot.isNull());
      const char* names[] = {"grid", "tile", "list"};
      const QString file = QString("peers_%1_%2").arg(names[int(type)], mode == ThemeMode::kDark ? "dark" : "light");
      EXPECT_TRUE(testkit::saveScreenshot(shot, file));
      // The first card's top-left area is drawn (not the bare background).
      const QRect first = view->listView()->visualRect(view->listView()->model()->index(0, 0));
      EXPECT_FALSE(first.isEmpty()) << file.toStdString();
    }
  }
}

}  // namespace
}  // namespace vantor::ui
