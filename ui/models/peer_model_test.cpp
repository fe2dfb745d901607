// test-label: ui
// Peer records in their JSON forms, and the tab lists following the core's load events and
// online answers through the window's event table, on the stand-in core.
#include "ui/models/peer_model.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }
QString text(const QJsonObject& json) { return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)); }

TEST(PeerTest, ReadsEveryKindAndRefusesWrongOnes) {
  struct Case {
    const char* json;
    bool reads;
  };
  const std::vector<Case> cases = {
      {R"({})", true},
      {R"({"id":"1","alias":null,"tags":null,"same_server":null})", true},
      {R"({"id":"1","note":5})", true},  // a note of another kind is dropped, not refused
      {R"({"id":"1","forceAlwaysRelay":true})", true},
      {R"({"id":1})", false},
      {R"({"id":"1","tags":"a"})", false},
      {R"({"id":"1","tags":["a",2]})", false},
      {R"({"id":"1","same_server":"true"})", false},
      {R"({"id":"1","hash":[]})", false},
      {R"({"id":"1","device_group_name":{}})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::holds_alternative<Peer>(Peer::fromJson(object(c.json))), c.reads) << c.json;
  }
  const Peer full = std::get<Peer>(Peer::fromJson(object(
      R"({"id":"7","hash":"h","password":"p","username":"u","hostname":"host","platform":"Linux","alias":"A",)"
      R"("tags":["t1","t2"],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"ru","loginName":"ln",)"
      R"("device_group_name":"g","note":"n","same_server":true})")));
  EXPECT_TRUE(full.forceAlwaysRelay);
  EXPECT_EQ(full.tags, QStringList({"t1", "t2"}));
  EXPECT_EQ(full.sameServer, std::optional<bool>(true));
  EXPECT_EQ(text(full.toJson()),
            R"({"alias":"A","device_group_name":"g","forceAlwaysRelay":"true","hash":"h","hostname":"host","id":"7",)"
            R"("loginName":"ln","note":"n","password":"p","platform":"Linux","rdpPort":"3389","rdpUsername":"ru",)"
            R"("same_server":true,"tags":["t1","t2"],"username":"u"})");
  EXPECT_EQ(std::get<Peer>(Peer::fromJson(full.toJson())).toJson(), full.toJson()) << "the full form reads back";
  EXPECT_FALSE(std::get<Peer>(Peer::fromJson(object(R"({"forceAlwaysRelay":true})"))).forceAlwaysRelay);
  EXPECT_EQ(text(full.toCustomJson(false)),
            R"({"alias":"A","hostname":"host","id":"7","platform":"Linux","tags":["t1","t2"],"username":"u"})");
  EXPECT_TRUE(full.toCustomJson(true).contains("hash"));
  EXPECT_EQ(text(full.toGroupCacheJson()),
            R"({"device_group_name":"g","hostname":"host","id":"7","login_name":"ln","platform":"Linux","username":"u"})");
  EXPECT_TRUE(Peer{}.toJson().value("same_server").isNull());
}

TEST(PeerTest, CopyIsIndependentAndGetIdPrefersTheAlias) {
  Peer first;
  first.id = "1";
  first.tags = {"a"};
  first.online = true;
  Peer second = Peer::copy(first);
  second.tags.push_back("b");
  EXPECT_EQ(first.tags, QStringList({"a"}));
  EXPECT_TRUE(second.online);
  EXPECT_EQ(first.getId(), "1");
  first.alias = "Office";
  EXPECT_EQ(first.getId(), "Office");
}

class PeersTest : public ::testing::Test {
 protected:
  PeersTest() { fake::reset(); }
  ~PeersTest() override { fake::settle(); }
  void deliver(QVariantMap event) {
    fake::waitFor(platform.tryHandle(std::move(event)));
  }
  static QStringList onlineIds(const Peers& list) {
    QStringList ids;
    for (const Peer& peer : list.peers()) {
      if (peer.online) ids.push_back(peer.id);
    }
    return ids;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext context{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{context, DeviceInfo{"desk-1", "guid-1", QString()}};
};

TEST_F(PeersTest, LoadReplacesTheListAndKeepsKnownOnlineFlags) {
  Peers recent(platform, {}, "load_recent_peers", "recent peer");
  int changes = 0;
  QObject::connect(&recent, &Peers::changed, [&] { ++changes; });
  deliver({{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"},{"id":"2"}])"}});
  ASSERT_EQ(recent.peers().size(), 2u);
  EXPECT_TRUE(recent.loadedIds().isEmpty());
  deliver({{"name", "callback_query_onlines"}, {"onlines", "1,9"}, {"offlines", "2"}});
  EXPECT_EQ(onlineIds(recent), QStringList({"1"}));
  EXPECT_EQ(recent.event(), UpdateEvent::online);
  EXPECT_EQ(changes, 2);
  deliver({{"name", "callback_query_onlines"}, {"onlines", "1"}, {"offlines", "2,9"}});
  EXPECT_EQ(changes, 2) << "nothing changed, nobody hears";
  deliver({{"name", "load_recent_peers"}, {"peers", R"([{"id":"3"},{"id":"1"}])"}, {"ids", "3,1"}});
  EXPECT_EQ(onlineIds(recent), QStringList({"1"})) << "the known peer stays online, the new one starts offline";
  EXPECT_EQ(recent.loadedIds(), QStringList({"3", "1"}));
  EXPECT_EQ(recent.event(), UpdateEvent::load);
  EXPECT_EQ(changes, 3);
}

TEST_F(PeersTest, BadListsEmptyTheListAndSourcesWinOverTheEvent) {
  testkit::QtLogLines log;
  Peers fav(platform, {}, "load_fav_peers", "fav peer");
  for (const char* bad : {"{not json", R"({"id":"1"})", R"([{"id":1}])", R"([3])"}) {
    deliver({{"name", "load_fav_peers"}, {"peers", R"([{"id":"1"}])"}});
    ASSERT_EQ(fav.peers().size(), 1u);
    deliver({{"name", "load_fav_peers"}, {"peers", bad}});
    EXPECT_TRUE(fav.peers().empty()) << bad;
  }
  EXPECT_EQ(log.startingWith("peers(): ").size(), 4u);
  deliver({{"name", "load_fav_peers"}, {"peers", ""}});
  EXPECT_TRUE(fav.peers().empty());

  std::optional<std::vector<Peer>> book;
  Peers ab(platform, [&] { return book; }, "load_address_book_peers", "address book peer");
  Peer one;
  one.id = "5";
  book = std::vector<Peer>{one};
  deliver({{"name", "load_address_book_peers"}, {"peers", R"([{"id":"1"},{"id":"2"}])"}});
  ASSERT_EQ(ab.peers().size(), 1u);
  EXPECT_EQ(ab.peers()[0].id, "5");
  book.reset();
  deliver({{"name", "load_address_book_peers"}});
  EXPECT_TRUE(ab.peers().empty());
}

TEST_F(PeersTest, EveryListHearsTheOnlineAnswerAndASecondRegistrationKeepsTheFirst) {
  Peers recent(platform, {}, "load_recent_peers", "recent peer");
  Peers lan(platform, {}, "load_lan_peers", "discovered peer");
  deliver({{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"}])"}});
  deliver({{"name", "load_lan_peers"}, {"peers", R"([{"id":"1"},{"id":"2"}])"}});
  {
    Peers second(platform, {}, "load_recent_peers", "recent peer");
    deliver({{"name", "load_recent_peers"}, {"peers", R"([{"id":"4"}])"}});
    EXPECT_TRUE(second.peers().empty()) << "the first list keeps the handler";
  }
  deliver({{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"}])"}});
  EXPECT_EQ(recent.peers().size(), 1u) << "the second list going does not remove the first one's handler";
  deliver({{"name", "callback_query_onlines"}, {"onlines", "1,2"}, {"offlines", ""}});
  EXPECT_EQ(onlineIds(recent), QStringList({"1"}));
  EXPECT_EQ(onlineIds(lan), QStringList({"1", "2"}));
}

}  // namespace
}  // namespace vantor::ui

#include "ui/models/ffi.h"
#include "ui/models/peer_tab_model.h"

namespace vantor::ui {
namespace {

TEST_F(PeersTest, TheWindowsModelBundleHoldsTheThreeCoreListsAndTheTabModel) {
  std::shared_ptr<FFI> ffi = FFI::create(platform);
  Peers& recent = ffi->recentPeersModel();
  EXPECT_EQ(&recent, &ffi->recentPeersModel()) << "made once";
  EXPECT_EQ(ffi->favoritePeersModel().handlerName(), "fav peer");
  EXPECT_EQ(ffi->lanPeersModel().loadEventName(), "load_lan_peers");
  deliver({{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"}])"}});
  EXPECT_EQ(recent.peers().size(), 1u);
  EXPECT_EQ(ffi->peerTabModel().currentTab(), 0);
}

}  // namespace
}  // namespace vantor::ui
