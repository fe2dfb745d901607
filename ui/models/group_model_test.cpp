// test-label: ui
// The device groups against a loopback account server on the stand-in core: paged users with the
// signed-in user first, paging that stops on a page bringing nothing new, online marks kept across
// pulls, failed fetches that keep the lists, the "disabled" and upgrade errors, 401, the disabled
// panel, and the cache per account.
#include "ui/models/group_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_ab_api.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using fake::syncText;

class GroupModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    script("test-token");
    user.setUserName("me");
    groups.setUserModel(&user);
    groups.setEventSink([this](QVariantMap event) -> QCoro::Task<> {
      events.push_back(event.value("name").toString());
      co_return;
    });
    for (int i = 0; i < 119; ++i) api.users.push_back({{"name", QString("u%1").arg(i, 3, 10, QChar('0'))}});
    api.users.push_back({{"name", "me"}});
    api.deviceGroups = {{{"name", "zeta"}}, {{"name", "alpha"}}};
    api.devices = {{{"id", "1"}, {"user_name", "me"}, {"device_group_name", "alpha"}, {"info", QJsonObject{{"os", "Linux"}}}},
                   {{"id", "2"}, {"user_name", "u000"}}};
  }
  void TearDown() override { fake::settle(); }
  void script(const std::string& token) {
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-ui-http-on-core"}, syncText("N"));
    fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, syncText(token));
    fake::scriptReplies("wire_main_get_api_server", {fake::ok({api.url().toStdString()})});
  }
  bool waitUntil(const std::function<bool()>& done) { return fake::settleUntil(done); }
  void run(QCoro::Task<> task) { EXPECT_TRUE(fake::settleUntilDone(std::move(task))); }
  std::vector<QString> userNames() const {
    std::vector<QString> names;
    for (const UserPayload& u : groups.users.value()) names.push_back(u.name);
    return names;
  }

  QApplication& app = testkit::qt_application();
  testkit::QtLogLines log;
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kMain, {}, bridge::processSymbols(), &clock};
  testkit::AbTestApi api;
  DeviceGroupModel groups{window};
  UserModel user{window, nullptr, &groups};
  std::vector<QString> events;
};

TEST_F(GroupModelTest, UsersArePagedAndTheSignedInUserComesFirst) {
  run(groups.pull());
  std::vector<int> pages;
  for (const auto& r : api.requestsTo("/api/users")) {
    pages.push_back(r.query.queryItemValue("current").toInt());
    EXPECT_EQ(r.query.queryItemValue("pageSize"), "100");
    EXPECT_TRUE(r.query.hasQueryItem("accessible"));
    EXPECT_EQ(r.query.queryItemValue("status"), "1");
  }
  EXPECT_EQ(pages, std::vector<int>({1, 2}));
  ASSERT_EQ(groups.users.value().size(), 120u);
  EXPECT_EQ(userNames().front(), "me");
  EXPECT_EQ(userNames().at(1), "u000");
  ASSERT_EQ(groups.deviceGroups.value().size(), 2u);
  EXPECT_EQ(groups.deviceGroups.value().front().name, "alpha");
  EXPECT_EQ(groups.peers.value().size(), 2u);
  EXPECT_EQ(events, std::vector<QString>({"load_group_peers"}));
  EXPECT_FALSE(fake::callsOf("wire_main_save_group").empty());
}

TEST_F(GroupModelTest, TheGroupTabListReloadsAfterEveryPull) {
  PlatformFfi platform(window, DeviceInfo{});
  groups.attach(platform);
  run(groups.pull());
  EXPECT_TRUE(waitUntil([&] { return groups.peersModel->peers().size() == 2; }));
  EXPECT_EQ(groups.peersModel->handlerName(), "group peer");
  groups.peersModel.reset();  // its handlers go before the event table
}

TEST_F(GroupModelTest, OnlineMarksStayOnPeersThatStay) {
  run(groups.pull());
  std::vector<Peer> marked = groups.peers.value();
  for (Peer& p : marked) p.online = true;
  groups.peers.set(marked);
  api.devices = {{{"id", "2"}}, {{"id", "3"}}};
  run(groups.pull(true));
  ASSERT_EQ(groups.peers.value().size(), 2u);
  EXPECT_TRUE(groups.peers.value()[0].online);
  EXPECT_FALSE(groups.peers.value()[1].online);
}

// The pull error starts with the translated tip, not with its key.
TEST_F(GroupModelTest, ThePullErrorIsTranslated) {
  fake::scriptSyncFor("wire_translate", {"pull_group_failed_tip", QLocale::system().name().toStdString()},
                      fake::list({{std::string("Failed to refresh the groups")}, {true}}));
  run(groups.pull());
  api.forced["/api/peers"] = {"500 Internal Server Error", "down"};
  run(groups.pull(true));
  EXPECT_TRUE(groups.pullError.value().startsWith("Failed to refresh the groups: "))
      << groups.pullError.value().toStdString();
  api.forced.clear();
}

TEST_F(GroupModelTest, FailuresKeepTheListsOrEmptyThem) {
  run(groups.pull());
  struct Case {
    const char* path;
    testkit::TinyHttpServer::Reply reply;
    QString shows;  // in the pull error; empty: none
    size_t users;   // left afterwards
  };
  const Case cases[] = {
      {"/api/peers", {"500 Internal Server Error", "down"}, "HTTP 500, down", 120},
      {"/api/users", {"200 OK", R"({"error":"Admin required!"})"}, "1.1.10", 120},
      {"/api/users", {"200 OK", R"({"error":"no such table: ambiguous column name: status"})"},
       "1.1.10", 120},
      {"/api/users", {"200 OK", R"({"error":"Group panel Disabled"})"}, "Disabled", 0},
      {"/api/device-group/accessible", {"500 Internal Server Error", ""}, "", 120},
  };
  for (const Case& c : cases) {
    run(groups.pull(true));
    api.forced.clear();
    api.forced[c.path] = c.reply;
    run(groups.pull(true));
    EXPECT_EQ(groups.pullError.value().isEmpty(), c.shows.isEmpty()) << c.path;
    EXPECT_TRUE(groups.pullError.value().contains(c.shows)) << groups.pullError.value().toStdString();
    EXPECT_EQ(groups.users.value().size(), c.users) << c.path;
    api.forced.clear();
  }
}

// A device-group fetch that fails while the users and devices come: the groups shown, and the
// group the user selected, stay.
TEST_F(GroupModelTest, AFailedGroupFetchKeepsTheGroups) {
  run(groups.pull());
  groups.isSelectedDeviceGroup.set(true);
  groups.selectedAccessibleItemName.set("alpha");
  api.forced["/api/device-group/accessible"] = {"500 Internal Server Error", "down"};
  run(groups.pull(true));
  ASSERT_EQ(groups.deviceGroups.value().size(), 2u);
  EXPECT_EQ(groups.deviceGroups.value().front().name, "alpha");
  EXPECT_EQ(groups.selectedAccessibleItemName.value(), "alpha");
  EXPECT_EQ(groups.peers.value().size(), 2u);
}

TEST_F(GroupModelTest, PagingEndsWhenAPageBringsNothingNew) {
  // A total far beyond what the server hands out: empty pages, or the same page again and again.
  struct Case {
    QByteArray body;
    size_t requests;
    size_t peers;
  };
  const Case cases[] = {
      {R"({"total":1000000000,"data":[]})", 1, 0},
      {R"({"total":1000000000,"data":[{"id":"9"}]})", 2, 1},
  };
  for (const Case& c : cases) {
    api.requests.clear();
    api.forced["/api/peers"] = {"200 OK", c.body};
    run(groups.pull(true));
    EXPECT_EQ(api.requestsTo("/api/peers").size(), c.requests) << c.body.toStdString();
    EXPECT_EQ(groups.peers.value().size(), c.peers) << c.body.toStdString();
    EXPECT_TRUE(groups.pullError.value().isEmpty()) << groups.pullError.value().toStdString();
  }
}

TEST_F(GroupModelTest, A401SignsOutInsteadOfCaching) {
  api.token = "other";
  run(groups.pull());
  EXPECT_EQ(groups.lastStatusCode, 401);
  EXPECT_TRUE(waitUntil([&] { return user.userName.value().isEmpty(); }));
  EXPECT_TRUE(fake::callsOf("wire_main_save_group").empty());

  // Signed in again, and the next pull gets no answer at all: that 401 is not this pull's.
  user.setUserName("me");
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("http://127.0.0.1:1")})});
  run(groups.pull());
  fake::settle();
  EXPECT_EQ(user.userName.value(), "me");
}

// A sign-out while the devices are still being fetched, then another account's sign-in: the
// late answer neither replaces the next account's lists nor reaches its cache, and the next
// account's pull is not turned away as one already running.
TEST_F(GroupModelTest, AnswersThatArriveAfterASignOutAreDropped) {
  bool held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.contains("/api/peers")) return false;
    return held = true;
  };
  QCoro::Task<> mine = groups.pull();
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));

  run(user.reset(true));
  script("bob-token");
  api.token = "bob-token";
  api.users = {{{"name", "bob"}}};
  api.deviceGroups.clear();
  api.devices = {{{"id", "9"}, {"user_name", "bob"}}};
  user.setUserName("bob");
  run(groups.pull());
  EXPECT_EQ(groups.peers.value().size(), 1u) << "the next account's pull runs";

  api.server.releaseHeld();
  run(std::move(mine));
  ASSERT_EQ(groups.peers.value().size(), 1u);
  EXPECT_EQ(groups.peers.value().front().id, "9");
  EXPECT_EQ(userNames(), std::vector<QString>({"bob"}));
  EXPECT_FALSE(groups.loading.value());
  for (const fake::Call& save : fake::callsOf("wire_main_save_group")) {
    const QByteArray text = QByteArray::fromStdString(save.args.at(0));
    if (QJsonDocument::fromJson(text).object().value("access_token") != "bob-token") continue;
    EXPECT_FALSE(text.contains("\"id\":\"1\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("u000")) << text.toStdString();
  }
}

TEST_F(GroupModelTest, NothingIsPulledWhileThePanelIsDisabledOrNobodyIsSignedIn) {
  fake::scriptSync("wire_is_disable_group_panel", fake::syncBool(true));
  run(groups.pull());
  fake::scriptSync("wire_is_disable_group_panel", fake::syncBool(false));
  user.setUserName("");
  run(groups.pull());
  EXPECT_TRUE(api.requests.empty());
  EXPECT_TRUE(groups.users.value().empty());
}

// The cache read takes longer than a whole pull: the pulled lists stay.
TEST_F(GroupModelTest, ACacheThatArrivesAfterThePullGivesWay) {
  const QJsonObject document{{"access_token", "test-token"},
                             {"device_groups", QJsonArray{}},
                             {"users", QJsonArray{QJsonObject{{"name", "me"}}}},
                             {"peers", QJsonArray{QJsonObject{{"id", "old"}}}}};
  fake::scriptReplies("wire_main_load_group", {});
  QCoro::Task<> loading = groups.loadCache();
  ASSERT_TRUE(waitUntil([] { return !fake::callsOf("wire_main_load_group").empty(); }));
  run(groups.pull());
  fake::post(fake::callsOf("wire_main_load_group").front().port,
             fake::ok({QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString()}));
  run(std::move(loading));
  EXPECT_EQ(groups.peers.value().size(), 2u);
  EXPECT_EQ(groups.users.value().size(), 120u);
}

TEST_F(GroupModelTest, TheCacheComesBackOnlyForItsAccount) {
  run(groups.pull());
  const std::vector<fake::Call> saves = fake::callsOf("wire_main_save_group");
  ASSERT_FALSE(saves.empty());
  const std::string cached = saves.back().args.at(0);
  const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(cached)).object();
  EXPECT_EQ(document.value("peers").toArray().at(0).toObject().value("login_name"), "me");

  struct Case {
    const char* token;
    size_t peers;
  };
  for (const Case& c : {Case{"test-token", 2}, Case{"another-account", 0}}) {
    DeviceGroupModel fresh{window};
    script(c.token);
    fake::scriptReplies("wire_main_load_group", {fake::ok({cached})});
    run(fresh.loadCache());
    EXPECT_EQ(fresh.peers.value().size(), c.peers) << c.token;
    if (c.peers == 0) continue;
    // Filtering by user works on the cache: the login names came back.
    EXPECT_EQ(fresh.peers.value().at(0).loginName, "me");
    EXPECT_EQ(fresh.users.value().front().name, "me");
    EXPECT_EQ(fresh.deviceGroups.value().size(), 2u);
  }

  // The group tab's list shows the cached peers beside the cached users and groups.
  PlatformFfi platform(window, DeviceInfo{});
  DeviceGroupModel shown{window};
  shown.attach(platform);
  script("test-token");
  fake::scriptReplies("wire_main_load_group", {fake::ok({cached})});
  run(shown.loadCache());
  EXPECT_TRUE(waitUntil([&] { return shown.peersModel->peers().size() == 2; }));
  shown.peersModel.reset();  // its handlers go before the event table
}

}  // namespace
}  // namespace vantor::ui
