// test-label: ui
// The address books and device groups on the real core, reaching a loopback account server
// through the core's HTTP route: a signed-in refresh loads the book list and a 250-peer book
// page by page, edits reach the server with their bodies, a 401 signs out and empties both
// models, and at the next start the cache fills the book before the server answers, for that
// account only.
#include "ui/models/ab_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_ab_api.h"
#include "tests/fixtures/ui_e2e.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

bool waitUntil(const std::function<bool()>& done, int seconds = 60) { return testkit::runLoopUntil(done, seconds); }

// The three account models of a main window, wired as the shell wires them.
struct AccountModels {
  explicit AccountModels(WindowContext& window) : ab(window), groups(window), user(window, &ab, &groups) {
    ab.setUserModel(&user);
    ab.setGroupModel(&groups);
    groups.setUserModel(&user);
  }
  AddressBookModel ab;
  DeviceGroupModel groups;
  UserModel user;
};

class AddressBookE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(window.createBridge());
    for (int i = 0; i < 250; ++i) {
      api.books[api.personalGuid].peers.push_back({{"id", QString::number(100000 + i)}, {"hash", "secret"}});
    }
    api.profiles = {{{"guid", "g-team"}, {"name", "team"}, {"rule", 2}}};
    api.books["g-team"] = {};
    api.devices = {{{"id", "7"}, {"user_name", "alice"}}};
    api.users = {{{"name", "alice"}}};
    set("api-server", api.url(), false);
    set("access_token", "test-token", true);
    set("user_info", R"({"name":"alice"})", true);
  }
  void set(const QString& key, const QString& value, bool local) {
    std::optional<bool> done;
    QCoro::Task<> setting = [](WindowContext& w, QString k, QString v, bool l, std::optional<bool>* out) -> QCoro::Task<> {
      if (l) {
        QCoro::Task<BridgeResult<bridge::Unit>> stored = w.bridge()->mainSetLocalOption(k, v);
        *out = (co_await stored).ok();
      } else {
        QCoro::Task<BridgeResult<bridge::Unit>> stored = w.bridge()->mainSetOption(k, v);
        *out = (co_await stored).ok();
      }
    }(window, key, value, local, &done);
    ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(*done);
  }
  void run(QCoro::Task<> task) {
    bool done = false;
    QCoro::Task<> keeper = [](QCoro::Task<> t, bool* d) -> QCoro::Task<> {
      co_await t;
      *d = true;
    }(std::move(task), &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }
  template <class T>
  T result(QCoro::Task<T> task) {
    std::optional<T> out;
    QCoro::Task<> keeper = [](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<> {
      T value = co_await t;
      o->emplace(std::move(value));
    }(std::move(task), &out);
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    return out ? std::move(*out) : T{};
  }
  // What the core holds as the address-book cache.
  QString storedAb() {
    QString text;
    bool done = false;
    QCoro::Task<> asking = [](WindowContext& w, QString* t, bool* d) -> QCoro::Task<> {
      QCoro::Task<BridgeResult<QString>> loading = w.bridge()->mainLoadAb();
      BridgeResult<QString> loaded = co_await loading;
      if (loaded) *t = loaded.value();
      *d = true;
    }(window, &text, &done);
    waitUntil([&] { return done; });
    return text;
  }
  void signIn(AccountModels& models) {
    run(models.user.refreshCurrentUser());
    ASSERT_TRUE(waitUntil([&] {
      const auto& books = models.ab.books.value();
      return !books.empty() && models.ab.current().initialized &&
             std::none_of(books.begin(), books.end(), [](const auto& b) { return b->pulling; });
    }));
  }

  // The server's socket needs the application's event loop from its construction on.
  QApplication& app = testkit::qt_application();
  testkit::TempConfigHome home;
  testkit::AbTestApi api;
  WindowContext window{0, AppType::kMain, {}};
};

TEST_F(AddressBookE2eTest, ASignInLoadsTheBooksAndA250PeerBookPageByPage) {
  AccountModels models(window);
  signIn(models);
  EXPECT_EQ(models.user.userName.value(), "alice");
  EXPECT_EQ(models.ab.addressBookNames(), QStringList({kPersonalBookName, "team"}));
  EXPECT_EQ(models.ab.currentBookName.value(), kPersonalBookName);
  EXPECT_EQ(models.ab.currentAbPeers().size(), 250u);
  std::vector<int> pages;
  for (const auto& r : api.requestsTo("/api/ab/peers")) {
    if (r.query.queryItemValue("ab") == api.personalGuid) pages.push_back(r.query.queryItemValue("current").toInt());
  }
  EXPECT_EQ(pages, std::vector<int>({1, 2, 3}));
  ASSERT_TRUE(waitUntil([&] { return models.groups.initialized && !models.groups.loading.value(); }));
  EXPECT_EQ(models.groups.peers.value().size(), 1u);
}

TEST_F(AddressBookE2eTest, EditsReachTheServerWithTheirBodies) {
  AccountModels models(window);
  signIn(models);
  QStringList tags{"work"};
  EXPECT_TRUE(result(models.ab.addTags(tags)));
  EXPECT_EQ(result(models.ab.addIdToCurrent("424242", "desk", "", {"work"}, "")), std::nullopt);
  EXPECT_TRUE(result(models.ab.renameTag("work", "office")));
  EXPECT_TRUE(result(models.ab.setTagColor("office", 0xFF336699)));
  EXPECT_TRUE(result(models.ab.changeNote("424242", "second floor")));
  EXPECT_TRUE(result(models.ab.deleteTag("office")));
  run(models.ab.setCurrentName("team"));
  api.books["g-team"].peers = {{{"id", "9"}}};
  run(models.ab.pullAb(ForcePullAb::kCurrent));
  EXPECT_TRUE(result(models.ab.changeSharedPassword("team", "9", "pw")));

  auto body = [&](const QString& path) {
    const auto sent = api.requestsTo(path);
    return sent.empty() ? QString() : QString::fromUtf8(QJsonDocument::fromJson(sent.back().body).toJson(QJsonDocument::Compact));
  };
  const QString g = api.personalGuid;
  EXPECT_TRUE(body("/api/ab/tag/add/" + g).startsWith(R"({"color":)"));
  EXPECT_EQ(body("/api/ab/peer/add/" + g), R"({"alias":"desk","id":"424242","tags":["work"]})");
  EXPECT_EQ(body("/api/ab/tag/rename/" + g), R"({"new":"office","old":"work"})");
  EXPECT_EQ(body("/api/ab/tag/update/" + g), R"({"color":4281558681,"name":"office"})");
  EXPECT_EQ(body("/api/ab/peer/update/" + g), R"({"id":"424242","note":"second floor"})");
  EXPECT_EQ(QString::fromUtf8(api.requestsTo("/api/ab/tag/" + g).back().body), R"(["office"])");
  EXPECT_EQ(body("/api/ab/peer/update/g-team"), R"({"id":"9","password":"pw"})");
}

TEST_F(AddressBookE2eTest, ALegacyServerWithThreeLicensedDevices) {
  api.legacy = true;
  QJsonArray five;
  for (int i = 1; i <= 5; ++i) five.append(QJsonObject{{"id", QString::number(i)}});
  api.legacyBook = {{"peers", five}};
  api.licensedDevices = 3;
  AccountModels models(window);
  signIn(models);
  EXPECT_EQ(models.ab.currentAbPeers().size(), 3u);
  EXPECT_EQ(result(models.ab.addIdToCurrent("4", "", "", {}, "")), models.ab.translatedText("exceed_max_devices"));
  EXPECT_EQ(api.legacyBook.value("peers").toArray().size(), 3) << "the pushed book holds the three kept";
}

TEST_F(AddressBookE2eTest, A401SignsOutAndEmptiesBothModels) {
  AccountModels models(window);
  signIn(models);
  ASSERT_TRUE(waitUntil([&] { return models.groups.initialized && !models.groups.loading.value(); }));
  api.token = "revoked";
  run(models.ab.pullAb(ForcePullAb::kListAndCurrent));
  ASSERT_TRUE(waitUntil([&] { return models.user.userName.value().isEmpty(); }));
  EXPECT_TRUE(models.ab.books.value().empty());
  EXPECT_TRUE(models.groups.peers.value().empty());
  EXPECT_EQ(window.bridge()->mainGetLocalOption("access_token").value(), "");
}

TEST_F(AddressBookE2eTest, TheCacheFillsTheBookAtTheNextStartForThatAccountOnly) {
  {
    AccountModels first(window);
    signIn(first);
    // The core writes large caches behind the caller's back, in order: clearing the group cache
    // waits for the writes queued before it. Reading while a write runs could lose the file.
    run([](WindowContext& w) -> QCoro::Task<> {
      QCoro::Task<BridgeResult<bridge::Unit>> clearing = w.bridge()->mainClearGroup();
      co_await clearing;
    }(window));
    ASSERT_TRUE(storedAb().contains("100249"));
  }
  // The next start: the server does not answer yet, the cache is there at once.
  api.server.silent = true;
  {
    AccountModels next(window);
    run(next.ab.loadCache());
    EXPECT_EQ(next.ab.addressBookNames(), QStringList({kPersonalBookName}));
    ASSERT_NE(next.ab.book(kPersonalBookName), nullptr);
    EXPECT_EQ(next.ab.book(kPersonalBookName)->peers.value().size(), 250u);
  }
  set("access_token", "another-account", true);
  AccountModels other(window);
  run(other.ab.loadCache());
  EXPECT_TRUE(other.ab.books.value().empty());
}

}  // namespace
}  // namespace vantor::ui
