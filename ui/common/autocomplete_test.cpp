// test-label: ui
// The ID field's peer source on the stand-in core and a manual clock: the merge of the four
// lists, the first load, the online query's debounce, cap and repeat rule, the answers, and
// nothing after the owner went; the tile's texts.
#include "ui/common/autocomplete.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

Peer peer(const QString& id, const QString& alias = {}, bool online = false) {
  Peer p;
  p.id = id;
  p.alias = alias;
  p.online = online;
  return p;
}

QStringList ids(const std::vector<Peer>& peers) {
  QStringList out;
  for (const Peer& p : peers) out.push_back(p.id);
  return out;
}

TEST(MergeAutocompletePeersTest, FirstSourceDecidesAnyOnlineCountsEmptyIdsDropped) {
  const std::vector<Peer> book{peer("111", "Office"), peer(""), peer("222")};
  const std::vector<Peer> group{peer("222", "Group name", true)};
  const std::vector<Peer> lan{peer("333")};
  const std::vector<Peer> recent{peer("111", "", true), peer("444"), peer("333", "Lan again")};
  const std::vector<Peer> merged = mergeAutocompletePeers({&book, &group, &lan, &recent});
  EXPECT_EQ(ids(merged), (QStringList{"111", "222", "333", "444"}));
  EXPECT_EQ(merged[0].alias, "Office") << "the book's alias wins over the recent entry";
  EXPECT_TRUE(merged[0].online) << "online because the recent list says so";
  EXPECT_EQ(merged[1].alias, "") << "the book's record, not the group's";
  EXPECT_TRUE(merged[1].online);
  EXPECT_EQ(merged[2].alias, "");
  EXPECT_FALSE(merged[3].online);
}

TEST(AutocompleteOnlineQueryIdsTest, InOrderWithoutRepeatsOrEmptiesAtMostTwenty) {
  std::vector<Peer> offered{peer("a"), peer(""), peer("b"), peer("a")};
  for (int i = 0; i < 30; ++i) offered.push_back(peer(QString("p%1").arg(i)));
  const QStringList asked = autocompleteOnlineQueryIds(offered);
  ASSERT_EQ(asked.size(), 20);
  EXPECT_EQ(asked.mid(0, 3), (QStringList{"a", "b", "p0"}));
  EXPECT_EQ(asked.last(), "p17");
}

TEST(UpdateAutocompletePeerOnlineStatesTest, OnlineWinsNeitherLeavesAlone) {
  struct Case {
    const char* what;
    bool before;
    QSet<QString> online, offline;
    bool after, changed;
  };
  const std::vector<Case> cases = {
      {"comes online", false, {"x"}, {}, true, true},
      {"goes offline", true, {}, {"x"}, false, true},
      {"in both counts as online", true, {"x"}, {"x"}, true, false},
      {"in both turns an offline peer online", false, {"x"}, {"x"}, true, true},
      {"in neither", true, {"y"}, {"z"}, true, false},
  };
  for (const Case& c : cases) {
    std::vector<Peer> peers{peer("x", "", c.before)};
    EXPECT_EQ(updateAutocompletePeerOnlineStates(peers, c.online, c.offline), c.changed) << c.what;
    EXPECT_EQ(peers[0].online, c.after) << c.what;
  }
}

class AllPeersLoaderTest : public ::testing::Test {
 protected:
  AllPeersLoaderTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
    book->peers.set({peer("111111111", "My PC")});
    addressBook.books.set({book});
    groups.peers.set({peer("222222222")});
    loader = std::make_unique<AllPeersLoader>(window, AllPeersLoader::Sources{&platform, &recent, &lan, &addressBook,
                                                                              &groups});
    loader->queryFunction = [this](QStringList asked) -> QCoro::Task<QString> {
      queries.push_back(asked);
      co_return failQueries ? QString("core gone") : QString();
    };
    loader->init([this] { ++redraws; });
  }
  ~AllPeersLoaderTest() override {
    loader.reset();
    fake::settle();
  }
  void settle() {
    fake::settle();
    QApplication::processEvents();
  }
  void load(Peers& list, const char* event, const char* peers) {
    fake::waitFor(platform.tryHandle({{"name", event}, {"peers", peers}}));
    settle();
  }
  void answer(QVariantMap event) {
    event["name"] = "callback_query_onlines";
    fake::waitFor(platform.tryHandle(event));
    settle();
  }
  std::vector<Peer> offered(int n) {
    std::vector<Peer> out;
    for (int i = 0; i < n; ++i) out.push_back(peer(QString::number(900000000 + i)));
    return out;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{window, DeviceInfo{"desk-1", "guid-1", QString()}};
  Peers recent{platform, {}, "load_recent_peers", "recent peer"};
  Peers lan{platform, {}, "load_lan_peers", "discovered peer"};
  AddressBookModel addressBook{window};
  std::shared_ptr<Ab> book = std::make_shared<Ab>(addressBook, AbProfile{}, true);
  DeviceGroupModel groups{window};
  std::unique_ptr<AllPeersLoader> loader;
  std::vector<QStringList> queries;
  bool failQueries = false;
  int redraws = 0;
};

TEST_F(AllPeersLoaderTest, TheFirstLoadAsksForEmptyListsOnceAndFollowsEveryChange) {
  loader->getAllPeers();
  settle();
  EXPECT_TRUE(loader->loaded);
  EXPECT_FALSE(loader->loading);
  EXPECT_EQ(ids(loader->mergedPeers), (QStringList{"111111111", "222222222"}));
  EXPECT_EQ(fake::callsOf("wire_main_load_recent_peers").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_load_lan_peers").size(), 1u);
  loader->getAllPeers();
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_load_recent_peers").size(), 1u) << "one load only";

  const int before = redraws;
  load(recent, "load_recent_peers", R"([{"id":"333333333"},{"id":"111111111","alias":"recent alias"}])");
  load(lan, "load_lan_peers", R"([{"id":"444444444"}])");
  EXPECT_EQ(ids(loader->mergedPeers), (QStringList{"111111111", "222222222", "444444444", "333333333"}));
  EXPECT_EQ(loader->mergedPeers[0].alias, "My PC");
  EXPECT_GT(redraws, before) << "every merge redraws the owner";
  groups.peers.set({peer("222222222"), peer("555555555")});
  groups.peerListeners.at("AllPeersLoader")();
  book->peers.set({});
  addressBook.peerListeners.at("AllPeersLoader")();
  EXPECT_EQ(ids(loader->mergedPeers), (QStringList{"222222222", "555555555", "444444444", "333333333", "111111111"}));
}

TEST_F(AllPeersLoaderTest, OnlineAnswersSurviveMergesAndReachTheOfferedRows) {
  loader->getAllPeers();
  const std::vector<Peer> rows = {peer("111111111"), peer("777777777")};
  loader->queryOnlines(rows);
  answer({{"onlines", "111111111,777777777"}, {"offlines", "222222222"}});
  EXPECT_TRUE(loader->mergedPeers[0].online);
  EXPECT_TRUE(loader->lastQueryPeers[1].online) << "offered rows not in any list are updated too";
  load(recent, "load_recent_peers", R"([{"id":"333333333"}])");
  EXPECT_TRUE(loader->mergedPeers[0].online) << "a re-merge applies the last answer again";
  // Missing or mistyped lists count as empty.
  const int before = redraws;
  answer({{"onlines", 5}});
  EXPECT_EQ(redraws, before) << "nothing changed, no redraw";
  EXPECT_TRUE(loader->mergedPeers[0].online);
}

TEST_F(AllPeersLoaderTest, QueriesWaitFor300msAfterTheLastCallAndRepeatTheSameSetOnlyAfter5s) {
  // Five keystrokes, each narrowing the offered set.
  for (int n = 5; n >= 1; --n) {
    loader->queryOnlines(offered(n));
    clock.advance(Millis(100));
    settle();
  }
  EXPECT_TRUE(queries.empty());
  clock.advance(Millis(200));
  settle();
  ASSERT_EQ(queries.size(), 1u) << "one query, 300 ms after the last keystroke";
  EXPECT_EQ(queries[0], QStringList{"900000000"});

  loader->queryOnlines(offered(1));
  clock.advance(Millis(400));
  settle();
  EXPECT_EQ(queries.size(), 1u) << "the same set within 5 s";
  loader->queryOnlines(offered(2));
  clock.advance(Millis(300));
  settle();
  EXPECT_EQ(queries.size(), 2u) << "a different set";
  clock.advance(Millis(5000));
  loader->queryOnlines(offered(2));
  clock.advance(Millis(300));
  settle();
  EXPECT_EQ(queries.size(), 3u) << "the same set after 5 s";

  // Thirty offered: twenty asked, the answer updates every offered row it names.
  loader->queryOnlines(offered(30));
  clock.advance(Millis(300));
  settle();
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries.back().size(), 20);
  answer({{"onlines", "900000025"}});
  EXPECT_TRUE(loader->lastQueryPeers[25].online);

  // Nothing offered: no query, and a pending one is cancelled.
  loader->queryOnlines(offered(3));
  loader->queryOnlines({});
  clock.advance(Millis(1000));
  settle();
  EXPECT_EQ(queries.size(), 4u);
}

TEST_F(AllPeersLoaderTest, AFailedQueryIsAskedAgain) {
  failQueries = true;
  loader->queryOnlines(offered(2));
  clock.advance(Millis(300));
  settle();
  failQueries = false;
  loader->queryOnlines(offered(2));
  clock.advance(Millis(300));
  settle();
  EXPECT_EQ(queries.size(), 2u) << "a failure keeps the last asked set and time";
  EXPECT_TRUE(loader->lastQueryTime.has_value());
}

TEST_F(AllPeersLoaderTest, AfterClearNothingChangesOrRedraws) {
  loader->getAllPeers();
  loader->queryOnlines(offered(2));
  loader->clear();
  const int before = redraws;
  answer({{"onlines", "111111111"}});
  load(recent, "load_recent_peers", R"([{"id":"333333333"}])");
  clock.advance(Millis(1000));
  settle();
  EXPECT_EQ(redraws, before);
  EXPECT_TRUE(queries.empty()) << "the pending query is cancelled";
  EXPECT_FALSE(loader->mergedPeers.front().online);
  EXPECT_EQ(groups.peerListeners.count("AllPeersLoader"), 0u);
  EXPECT_EQ(addressBook.peerListeners.count("AllPeersLoader"), 0u);
}

TEST(AutocompletePeerTileTest, TooltipNameAndClick) {
  testkit::qt_application();
  Peer tagged = peer("123456789", "");
  tagged.tags = {"work", "home"};
  int selected = 0;
  AutocompletePeerTile tile(tagged, [&] { ++selected; }, [](const QString&) { return qint64(0xFF00AA00); }, "Tags");
  EXPECT_EQ(tile.toolTip(), "Tags: work, home");
  EXPECT_EQ(tile.accessibleName(), "123 456 789");
  tile.resize(319, 47);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 20), QPointF(100, 20), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(100, 20), QPointF(100, 20), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&tile, &press);
  QApplication::sendEvent(&tile, &release);
  EXPECT_EQ(selected, 1);
  EXPECT_FALSE(tile.grab().isNull());
  AutocompletePeerTile plain(peer("1", "Alias"), {}, {}, "Tags");
  EXPECT_EQ(plain.toolTip(), "");
  EXPECT_EQ(plain.accessibleName(), "Alias (1)");
}

}  // namespace
}  // namespace vantor::ui
