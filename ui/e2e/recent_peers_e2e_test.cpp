// test-label: ui
// The local peer lists on the real core after a real session: a remote window logs in to a
// `Vantor --server` peer and closes, then the main window's recent tab (the core's load event
// through `Peers` and `PeersView`) lists that peer; adding it to the favourites and removing it
// again through the card actions is what the core keeps and what the favourites tab shows.
#include "ui/common/peers_view.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "ui/common/peer_card_menu.h"
#include "ui/models/peer_model.h"
#include "ui/models/peer_tab_model.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Recent-Peers-Secret-5";

bool waitUntil(const std::function<bool()>& done, int seconds = 60) { return testkit::runLoopUntil(done, seconds); }

template <class T>
std::optional<T> result(QCoro::Task<T> task) {
  std::optional<T> out;
  QCoro::Task<> keeper = [](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<> {
    T value = co_await t;
    o->emplace(std::move(value));
  }(std::move(task), &out);
  waitUntil([&] { return out.has_value(); });
  return out;
}

void run(QCoro::Task<> task) {
  bool done = false;
  QCoro::Task<> keeper = [](QCoro::Task<> t, bool* d) -> QCoro::Task<> {
    co_await t;
    *d = true;
  }(std::move(task), &done);
  EXPECT_TRUE(waitUntil([&] { return done; }));
}

// A remote window's session that only logs in, with the peer's password from the start: the
// insecure-connection box of a dialled address is answered with "go on", a password box (should
// one come) with the same password.
class LoginOnlySession {
 public:
  LoginOnlySession(PlatformFfi& ffi, const QString& peer) : ffi_(ffi), peer_(peer) {}

  bool start() {
    bridge::Bridge& bridge = *ffi_.context().bridge();
    const bridge::BridgeResult<QString> added = bridge.sessionAddSync(
        id, peer_, false, false, false, false, false, QString(), false, kPassword, false, std::nullopt, QString());
    if (!added) return false;
    stream_.emplace(bridge.sessionStart(id, peer_));
    stream_->listen([this](bridge::BridgeStream<bridge::decoders::EventToUi>::Event event) {
      if (const bridge::EventToUi* item = std::get_if<bridge::EventToUi>(&event)) {
        if (const auto* e = std::get_if<bridge::EventToUiEvent>(item)) onEvent(e->field0);
      }
    });
    return true;
  }
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> close() { return ffi_.context().bridge()->sessionClose(id); }

  const QUuid id = QUuid::createUuid();
  bool loggedIn = false;
  QStringList boxes;  // for failure messages

 private:
  void onEvent(const QString& text) {
    const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString name = event.value("name").toString();
    if (name == "peer_info") loggedIn = true;
    if (name != "msgbox") return;
    const QString type = event.value("type").toString();
    boxes << type + ": " + event.value("text").toString();
    bridge::Bridge& bridge = *ffi_.context().bridge();
    if (type == "insecure-connection-nocancel-hasclose") {
      (void)bridge.sessionSetCommon(id, "continue-insecure-connection", "Y");
    } else if (type == "input-password" || type == "re-input-password") {
      QCoro::Task<bridge::BridgeResult<bridge::Unit>> login = bridge.sessionLogin(id, QString(), QString(), kPassword, false);
    }
  }

  PlatformFfi& ffi_;
  QString peer_;
  std::optional<bridge::BridgeStream<bridge::decoders::EventToUi>> stream_;
};

bool lists(const Peers& peers, const QString& id) {
  return std::any_of(peers.peers().begin(), peers.peers().end(), [&](const Peer& p) { return p.id == id; });
}

class RecentPeersE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    QCoro::waitFor(mainFfi.init());
    QCoro::waitFor(remoteFfi.init());
    ASSERT_NE(main.bridge(), nullptr);
    ASSERT_NE(remote.bridge(), nullptr);
  }
  // What the core keeps as the favourites, read afresh.
  QStringList storedFavourites() {
    std::optional<BridgeResult<QStringList>> favs = result(main.bridge()->mainGetFav());
    return favs && *favs ? favs->value() : QStringList{"<unread>"};
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext main{0, AppType::kMain, {}};
  PlatformFfi mainFfi{main, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  WindowContext remote{1, AppType::kRemote, {}};
  PlatformFfi remoteFfi{remote, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
};

TEST_F(RecentPeersE2eTest, ASessionShowsInRecentAndFavouritesPersistInTheCore) {
  const QString address = QString::fromStdString(peer.address());
  const PeersNames recentNames = peersNamesOf(PeerTabIndex::recent);
  const PeersNames favNames = peersNamesOf(PeerTabIndex::fav);
  Peers recent(mainFfi, {}, recentNames.loadEventName, recentNames.handlerName);
  Peers fav(mainFfi, {}, favNames.loadEventName, favNames.handlerName);
  PeerTabModel tabs(main);

  // Before any session the recent tab is empty.
  {
    PeersView before(main, tabs, recent, PeerTabIndex::recent);
    before.resize(640, 400);
    before.show();
    waitUntil([&] { return false; }, 2);
    EXPECT_FALSE(lists(recent, address));
  }

  LoginOnlySession session(remoteFfi, address);
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(waitUntil([&] { return session.loggedIn; })) << session.boxes.join("; ").toStdString();
  ASSERT_TRUE(result(session.close()).value_or(bridge::Unit{}).ok());

  // Showing the tab asks the core; its load event fills the list and the view's cards.
  PeersView view(main, tabs, recent, PeerTabIndex::recent);
  view.resize(640, 400);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return lists(recent, address); })) << "the session's peer is not in the recent tab";
  EXPECT_TRUE(waitUntil([&] {
    const std::vector<Peer>& cards = view.shown().peers();
    return std::any_of(cards.begin(), cards.end(), [&](const Peer& p) { return p.id == address; });
  })) << "no card for the peer";
  EXPECT_FALSE(view.showsEmptyTip());
  const Peer card = *std::find_if(recent.peers().begin(), recent.peers().end(),
                                  [&](const Peer& p) { return p.id == address; });
  EXPECT_TRUE(card.password.isEmpty()) << "no password was remembered";

  // Favourites: added from the recent card, kept by the core, shown on their tab; then removed.
  auto actions = std::make_shared<PeerCardActions>(main, PeerTabIndex::recent, card, PeerCardHooks{});
  run(actions->addFav());
  EXPECT_EQ(storedFavourites(), QStringList{address});
  PeersView favView(main, tabs, fav, PeerTabIndex::fav);
  favView.show();
  EXPECT_TRUE(waitUntil([&] { return lists(fav, address); })) << "the favourites tab does not list it";

  auto favActions = std::make_shared<PeerCardActions>(main, PeerTabIndex::fav, card, PeerCardHooks{});
  run(favActions->removeFav());
  EXPECT_EQ(storedFavourites(), QStringList{});
  EXPECT_TRUE(waitUntil([&] { return !lists(fav, address); })) << "the favourites tab still lists it";
  EXPECT_TRUE(lists(recent, address)) << "removing a favourite keeps the recent entry";
}

}  // namespace
}  // namespace vantor::ui
