// test-label: ui
// The connection manager's model on the stand-in core and the manual clock: one card per
// connection through waiting, authorised and disconnected, reconnects, removal, refusal, the
// one-time password field's "-" rules, the length change that renews the password once, and
// the 13 empty checks that close the window.
#include "ui/models/server_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_cm_client.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

using testkit::cmClientJson;
QString text(const QJsonObject& json) { return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)); }
QVariantMap added(const QJsonObject& json) { return {{"name", "add_connection"}, {"client", text(json)}}; }

class ServerModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::waitFor(ffi.init());
    fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({std::string("[]")})});
    model = std::make_unique<ServerModel>(context);
    model->setWindowHooks({.show = [this] { ++shows; },
                           .hide = [this] { ++hides; },
                           .close = [this] { ++closes; },
                           .toFront = [] {},
                           .minimize = [this] { ++minimizes; },
                           .card = nullptr});
  }
  void TearDown() override {
    model.reset();
    fake::settle();
  }
  std::vector<QString> tabKeys() {
    std::vector<QString> keys;
    for (const TabInfo& tab : model->tabController().tabs()) keys.push_back(tab.key);
    return keys;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    for (const Client& c : model->clients()) out.push_back(c.id);
    return out;
  }
  void option(const std::string& key, const std::string& value) {
    fake::scriptRepliesFor("wire_main_get_option", {key}, {fake::ok({value})});
  }
  void tick() {
    clock.advance(ServerModel::kCheckInterval);
    fake::settle();
  }

  testkit::ManualUiClock clock;
  WindowContext context{7, AppType::kCm, {}, bridge::processSymbols(), &clock};
  PlatformFfi ffi{context, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
  std::unique_ptr<ServerModel> model;
  int shows = 0, hides = 0, closes = 0, minimizes = 0;
};

TEST_F(ServerModelTest, ClientRecordDecodesWithItsDefaultsAndRejectsMissingKeys) {
  QJsonObject bare = cmClientJson(3, "p", false);
  BridgeResult<Client> decoded = Client::fromJson(bare);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded.value().isTerminal);
  EXPECT_EQ(decoded.value().avatar, "");
  EXPECT_FALSE(decoded.value().privacyMode);
  EXPECT_EQ(decoded.value().toJson().size(), 21);
  EXPECT_EQ(Client::fromJson(decoded.value().toJson()).value().toJson(), decoded.value().toJson());

  for (const char* key : {"id", "authorized", "name", "peer_id", "disconnected", "keyboard"}) {
    QJsonObject missing = bare;
    missing.remove(key);
    EXPECT_FALSE(Client::fromJson(missing)) << key;
    missing.insert(key, "1.5");  // a text where a bool or the number belongs
    if (std::string(key) != "name" && std::string(key) != "peer_id") { EXPECT_FALSE(Client::fromJson(missing)) << key; }
  }

  struct Case {
    QJsonObject more;
    ClientType type;
  };
  const std::vector<Case> types = {
      {{{"is_file_transfer", true}, {"is_view_camera", true}}, ClientType::file},
      {{{"is_view_camera", true}, {"is_terminal", true}}, ClientType::camera},
      {{{"is_terminal", true}, {"port_forward", "host:22"}}, ClientType::terminal},
      {{{"port_forward", "host:22"}}, ClientType::portForward},
      {{}, ClientType::remote},
  };
  for (const Case& c : types)
    EXPECT_EQ(clientTypeText(Client::fromJson(cmClientJson(1, "p", true, c.more)).value().type()),
              clientTypeText(c.type));
}

TEST_F(ServerModelTest, WaitingThenAuthorisedStaysOneCard) {
  int notices = 0;
  QObject::connect(model.get(), &ServerModel::changed, [&] { ++notices; });
  model->addConnection(added(cmClientJson(1, "peer-a", false)));
  EXPECT_EQ(ids(), std::vector<int>{1});
  EXPECT_FALSE(model->cmHiddenTimerRunning());
  model->addConnection(added(cmClientJson(1, "peer-a", true, {{"privacy_mode", true}})));
  ASSERT_EQ(ids(), std::vector<int>{1});
  EXPECT_EQ(tabKeys(), std::vector<QString>{"1"});
  EXPECT_TRUE(model->clients()[0].authorized);
  EXPECT_TRUE(model->clients()[0].privacyMode);
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(notices, 2);
  // An authorised login minimises the window after 3 s unless the user touches it.
  EXPECT_TRUE(model->cmHiddenTimerRunning());
  clock.advance(ServerModel::kCmHiddenDelay);
  EXPECT_EQ(minimizes, 1);

  // A repeated waiting record only updates privacy mode.
  model->addConnection(added(cmClientJson(1, "peer-a", false, {{"privacy_mode", false}})));
  EXPECT_EQ(ids(), std::vector<int>{1});
  EXPECT_TRUE(model->clients()[0].authorized);
  EXPECT_FALSE(model->clients()[0].privacyMode);

  // A record that does not decode is dropped.
  model->addConnection({{"name", "add_connection"}, {"client", "{\"id\":2}"}});
  EXPECT_EQ(ids(), std::vector<int>{1});
}

TEST_F(ServerModelTest, RemovalKeepsOrDropsTheCardAndAReconnectReplacesIt) {
  model->addConnection(added(cmClientJson(1, "peer-a", true)));
  model->addConnection(added(cmClientJson(2, "peer-b", true)));
  model->onClientRemove({{"id", "1"}, {"close", "false"}});
  EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(model->client(1)->disconnected);

  // peer-a comes back under a new connection: its old card and tab go.
  model->addConnection(added(cmClientJson(3, "peer-a", false)));
  EXPECT_EQ(ids(), (std::vector<int>{2, 3}));
  EXPECT_EQ(tabKeys(), (std::vector<QString>{"2", "3"}));

  model->onClientRemove({{"id", "2"}, {"close", "true"}});
  EXPECT_EQ(ids(), std::vector<int>{3});
  EXPECT_EQ(tabKeys(), std::vector<QString>{"3"});
  EXPECT_EQ(hides, 0);

  model->onClientRemove({{"id", "x"}, {"close", "true"}});  // not a number: nothing
  EXPECT_EQ(ids(), std::vector<int>{3});
  model->onClientRemove({{"id", "3"}, {"close", "true"}});
  EXPECT_TRUE(model->clients().empty());
  EXPECT_EQ(model->tabController().length(), 0);
  EXPECT_EQ(hides, 1);
}

// The server process counts its connection IDs afresh when it starts again, so a card left from
// an ended connection may meet a new connection under its ID: that is another peer's card, to
// accept or refuse, or to disconnect, and its arrival never empties the tab bar (which would
// close the window and refuse it).
TEST_F(ServerModelTest, ANewConnectionUnderTheIdOfAnEndedOneGetsACardOfItsOwn) {
  struct Case {
    const char* what;
    bool endedAuthorised, newAuthorised;
  };
  for (const Case& c : {Case{"ended session, waiting login", true, false},
                        Case{"ended session, authorised login", true, true},
                        Case{"ended waiting login, waiting login", false, false}}) {
    SCOPED_TRACE(c.what);
    model->clients().clear();
    model->tabController().clear();
    std::vector<int> tabsLeft;
    model->tabController().onRemoved = [&](int, QString) { tabsLeft.push_back(model->tabController().length()); };
    model->addConnection(added(cmClientJson(5, "peer-a", c.endedAuthorised)));
    model->onClientRemove({{"id", "5"}, {"close", "false"}});
    ASSERT_TRUE(model->client(5)->disconnected);

    model->addConnection(added(cmClientJson(5, "peer-b", c.newAuthorised)));
    ASSERT_EQ(ids(), std::vector<int>{5});
    const Client& shown = model->clients()[0];
    EXPECT_EQ(shown.peerId.toStdString(), "peer-b");
    EXPECT_EQ(shown.name.toStdString(), "User peer-b");
    EXPECT_FALSE(shown.disconnected);
    EXPECT_EQ(shown.authorized, c.newAuthorised);
    EXPECT_EQ(tabKeys(), std::vector<QString>{"5"});
    EXPECT_EQ(model->tabController().tabs()[0].label.toStdString(), "User peer-b");
    EXPECT_EQ(std::count(tabsLeft.begin(), tabsLeft.end(), 0), 0);
  }
  model->tabController().onRemoved = nullptr;
}

TEST_F(ServerModelTest, RefusalRemovesTheCardAndAcceptanceAuthorises) {
  model->addConnection(added(cmClientJson(1, "peer-a", false)));
  model->addConnection(added(cmClientJson(2, "peer-b", false)));
  model->sendLoginResponse(model->clients()[0], false);
  model->sendLoginResponse(model->clients()[0], true);
  fake::settle();
  EXPECT_EQ(ids(), std::vector<int>{2});
  EXPECT_EQ(tabKeys(), std::vector<QString>{"2"});
  EXPECT_TRUE(model->client(2)->authorized);
  std::vector<std::vector<std::string>> answers;
  for (const fake::Call& call : fake::callsOf("wire_cm_login_res")) answers.push_back(call.args);
  EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{{"1", "false"}, {"2", "true"}}));
}

TEST_F(ServerModelTest, OneTimePasswordFieldShowsDashWhenNoOneTimePasswordApplies) {
  struct Case {
    std::string stop, method, approve;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"", "use-both-passwords", "", "123456"},
      {"Y", "use-both-passwords", "", "-"},
      {"", "use-permanent-password", "", "-"},
      {"", "use-temporary-password", "click", "-"},
      {"", "use-temporary-password", "password", "123456"},
  };
  fake::scriptReplies("wire_main_get_temporary_password", {fake::ok({std::string("123456")})});
  for (const Case& c : cases) {
    option("stop-service", c.stop);
    option("verification-method", c.method);
    option("approve-mode", c.approve);
    fake::waitFor(model->updatePasswordModel());
    EXPECT_EQ(model->password(), c.shown) << c.stop << " " << c.method << " " << c.approve;
    EXPECT_EQ(model->approveMode(), QString::fromStdString(c.approve));
  }
}

TEST_F(ServerModelTest, LengthChangeAsksForANewPasswordOnce) {
  option("temporary-password-length", "6");
  fake::waitFor(model->updatePasswordModel());
  fake::settle();
  EXPECT_TRUE(fake::callsOf("wire_main_update_temporary_password").empty());  // first load
  option("temporary-password-length", "8");
  fake::waitFor(model->updatePasswordModel());
  fake::waitFor(model->updatePasswordModel());
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_main_update_temporary_password").size(), 1u);
  EXPECT_EQ(model->temporaryPasswordLength(), "8");
  option("temporary-password-length", "7");  // outside the set: reads as the default
  fake::waitFor(model->updatePasswordModel());
  EXPECT_EQ(model->temporaryPasswordLength(), "6");
}

TEST_F(ServerModelTest, ThirteenthEmptyCheckClosesTheWindowAndAClientResetsTheCount) {
  for (int i = 0; i < 12; ++i) tick();
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(model->zeroClientTicks(), 12u);
  model->addConnection(added(cmClientJson(1, "peer-a", true)));
  tick();
  EXPECT_EQ(model->zeroClientTicks(), 0u);
  model->onClientRemove({{"id", "1"}, {"close", "true"}});
  for (int i = 0; i < 12; ++i) tick();
  EXPECT_EQ(closes, 0);
  tick();
  EXPECT_EQ(closes, 1);
}

// The core answers a differing count with its list: that list is shown, without asking for it again.
TEST_F(ServerModelTest, ACountMismatchShowsTheListTheAnswerCarries) {
  QJsonArray listed{cmClientJson(4, "peer-d", true), QJsonObject{{"id", "bad"}}, cmClientJson(5, "peer-e", false)};
  fake::scriptReplies("wire_cm_check_clients_length",
                      {fake::ok({QString::fromUtf8(QJsonDocument(listed).toJson()).toStdString()})});
  tick();
  EXPECT_EQ(ids(), (std::vector<int>{4, 5}));
  EXPECT_EQ(tabKeys(), (std::vector<QString>{"4", "5"}));
  EXPECT_TRUE(fake::callsOf("wire_cm_get_clients_state").empty());
}

// Records of a list come from the list, whichever reloads came before it: a record changed,
// added, removed or moved shows as it is now, a bad element is logged again each time, and a
// local change (an acceptance) does not outlive the next reload of a list that says otherwise.
TEST_F(ServerModelTest, EachReloadShowsTheRecordsItsListHoldsWhateverTheListsBefore) {
  const QJsonObject a = cmClientJson(1, "peer-a", false), b = cmClientJson(2, "peer-b", true),
                    c = cmClientJson(3, "peer-c", false), d = cmClientJson(4, "peer-d", true);
  const QJsonObject renamed = cmClientJson(2, "peer-b", true, {{"name", "Renamed"}});
  const QJsonObject voice = cmClientJson(3, "peer-c", false, {{"in_voice_call", true}});
  const QJsonObject bad{{"id", "bad"}};
  struct Step {
    const char* what;
    QJsonArray listed;
  };
  const std::vector<Step> steps{
      {"first list", {a, b, c}},
      {"same list again", {a, b, c}},
      {"a record changed in place", {a, renamed, c}},
      {"a record added in the middle", {a, d, renamed, c}},
      {"a record removed from the middle", {a, renamed, c}},
      {"two changed in a row", {a, b, voice}},
      {"a bad element among them", {a, bad, b, voice}},
      {"the same bad element again", {a, bad, b, voice}},
      {"order reversed", {voice, b, a}},
      {"two removed at the front", {a}},
      {"the first list again", {a, b, c}},
      {"empty", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // An acceptance the core's list does not hold yet.
    if (!model->clients().empty()) model->sendLoginResponse(model->clients().front(), true);
    testkit::QtLogLines log;
    fake::scriptReplies("wire_cm_check_clients_length",
                        {fake::ok({QString::fromUtf8(QJsonDocument(step.listed).toJson()).toStdString()})});
    tick();
    std::vector<Client> expected;
    std::vector<QString> keys;
    for (const QJsonValue& element : step.listed) {
      BridgeResult<Client> decoded = Client::fromJson(element.toObject());
      if (!decoded) continue;
      expected.push_back(decoded.value());
      keys.push_back(QString::number(decoded.value().id));
    }
    EXPECT_EQ(model->clients(), expected);
    EXPECT_EQ(tabKeys(), keys);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(model->tabController().tabs()[i].label, expected[i].name);
    EXPECT_EQ(log.startingWith("Failed to decode clientJson").size(), step.listed.contains(bad) ? 1u : 0u);
  }
}

// An answer that is not a list still means the lists differ: the clients are asked for.
TEST_F(ServerModelTest, ACountMismatchReloadsTheClientsFromTheCore) {
  QJsonArray listed{cmClientJson(4, "peer-d", true), QJsonObject{{"id", "bad"}}, cmClientJson(5, "peer-e", false)};
  fake::scriptReplies("wire_cm_get_clients_state",
                      {fake::ok({QString::fromUtf8(QJsonDocument(listed).toJson()).toStdString()})});
  fake::scriptReplies("wire_cm_check_clients_length", {fake::ok({std::string("2")})});
  tick();
  EXPECT_EQ(ids(), (std::vector<int>{4, 5}));
  EXPECT_EQ(tabKeys(), (std::vector<QString>{"4", "5"}));
  // A state that is not a list changes nothing.
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({std::string("{")})});
  fake::waitFor(model->updateClientState());
  EXPECT_EQ(ids(), (std::vector<int>{4, 5}));
}

}  // namespace
}  // namespace vantor::ui
