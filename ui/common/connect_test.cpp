// test-label: ui
// The connect path against the stand-in core: empty IDs, blanks, the relay suffix, the map a
// sub-window sends, the placement table, and the account gate with and without an API server.
#include "ui/common/connect.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_recording_main_window.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/models/native_model/window_context.h"
#include "ui/common/main_window_calls.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class ConnectTest : public ::testing::Test {
 protected:
  void TearDown() override { fake::settle(); }
  bridge::Bridge& bridge() { return bridge_; }
  // The core answers the relay ID and the API server.
  void script(const std::string& relayId, const std::string& api) {
    fake::scriptReplies("wire_main_handle_relay_id", {fake::ok({relayId})});
    fake::scriptReplies("wire_main_get_api_server", {fake::ok({api})});
  }
  Connector mainConnector() {
    Connector::Window window;
    window.isMain = true;
    window.opener = &opener;
    window.showIdInFields = [this](const QString& id) { shownId = id; };
    return Connector(bridge(), gate, window);
  }

  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge_ = testkit::freshBridge(context);
  UserModel user;
  int loginShown = 0;
  LoginDialog login{[this]() -> QCoro::Task<std::optional<bool>> {
    ++loginShown;
    co_return std::nullopt;
  }};
  AccountGate gate{bridge_, user, login};
  testkit::RecordingOpener opener;
  QString shownId;
};

TEST_F(ConnectTest, PlacesTheRequestWithoutBlanks) {
  script("123456789", "");
  Connector connector = mainConnector();
  ConnectionRequest request;
  request.id = "123 456 789";
  request.connToken = "t";
  request.password = "pw";
  fake::waitFor(connector.connect(nullptr, request));
  EXPECT_EQ(fake::callsOf("wire_main_handle_relay_id").at(0).args, std::vector<std::string>{"123456789"});
  EXPECT_EQ(shownId, "123 456 789");
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].first, "remote");
  EXPECT_FALSE(opener.opened[0].second.forceRelay);
  EXPECT_FALSE(opener.opened[0].second.connToken) << "a remote desktop takes no token";
  EXPECT_EQ(opener.opened[0].second.password, QString("pw"));
}

TEST_F(ConnectTest, EmptyIdsDoNothingEvenLoggedOut) {
  script("1", "https://api.example.org");
  Connector connector = mainConnector();
  fake::waitFor(connector.connect(nullptr, ConnectionRequest{}));
  EXPECT_EQ(loginShown, 0);
  EXPECT_TRUE(fake::callsOf("wire_main_handle_relay_id").empty());
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ConnectTest, AChangedIdFromTheCoreForcesTheRelay) {
  script("42/r", "");
  Connector connector = mainConnector();
  ConnectionRequest request;
  request.id = "42/r";
  fake::waitFor(connector.connect(nullptr, request));
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_FALSE(opener.opened[0].second.forceRelay) << "the same ID back: the caller's choice";
  script("42", "");
  fake::waitFor(connector.connect(nullptr, request));
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[1].second.id, "42");
  EXPECT_TRUE(opener.opened[1].second.forceRelay);
}

TEST_F(ConnectTest, TheAccountGateNeedsAnApiServer) {
  struct Case {
    const char* what;
    std::string api;
    bool disabled;
    QString user;
    int logins;
    size_t sessions;
  };
  const std::vector<Case> cases = {
      {"no API server: no account needed", "", false, "", 0, 1},
      {"an API server and nobody logged in", "https://api.example.org", false, "", 1, 0},
      {"an API server and a user", "https://api.example.org", false, "ann", 0, 1},
      {"accounts disabled", "https://api.example.org", true, "", 0, 1},
  };
  for (const Case& c : cases) {
    opener.opened.clear();
    loginShown = 0;
    user.setUserName(c.user);
    script("42", c.api);
    fake::scriptSync("wire_is_disable_account", fake::list({{c.disabled}, {true}}));
    Connector connector = mainConnector();
    ConnectionRequest request;
    request.id = "42";
    fake::waitFor(connector.connect(nullptr, request));
    EXPECT_EQ(loginShown, c.logins) << c.what;
    EXPECT_EQ(opener.opened.size(), c.sessions) << c.what;
  }
}

TEST_F(ConnectTest, PlacementTable) {
  struct Case {
    ConnectionRequest request;
    std::string kind;
  };
  auto with = [](auto set) {
    ConnectionRequest r;
    r.id = "1";
    r.connToken = "tok";
    set(r);
    return r;
  };
  const std::vector<Case> cases = {
      {with([](ConnectionRequest& r) { r.isFileTransfer = r.isViewCamera = true; }), "file"},
      {with([](ConnectionRequest& r) { r.isViewCamera = r.isTerminal = true; }), "camera"},
      {with([](ConnectionRequest& r) { r.isRDP = r.isTerminal = true; }), "forward"},
      {with([](ConnectionRequest& r) { r.isTcpTunneling = true; }), "forward"},
      {with([](ConnectionRequest& r) { r.isTerminal = true; }), "terminal"},
      {with([](ConnectionRequest&) {}), "remote"},
  };
  for (const Case& c : cases) {
    opener.opened.clear();
    fake::waitFor(connectMainDesktop(opener, c.request));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].first, c.kind);
    const ConnectionRequest& got = opener.opened[0].second;
    EXPECT_EQ(got.connToken.has_value(), c.kind != "remote") << c.kind;
    EXPECT_EQ(got.isRDP, c.request.isRDP && c.kind == "forward") << c.kind;
    EXPECT_FALSE(got.isTerminal || got.isFileTransfer || got.isViewCamera) << "the opener is the kind";
  }
}

TEST_F(ConnectTest, ASubWindowSendsTheConnectMapToTheMainWindow) {
  script("42", "");
  QVariantMap sent;
  Connector::Window window;
  window.callMainConnect = [&](QVariantMap call) -> QCoro::Task<> {
    sent = call;
    co_return;
  };
  Connector connector(bridge(), gate, window);
  ConnectionRequest request;
  request.id = "4 2";
  request.isFileTransfer = true;
  request.password = "pw";
  request.connToken = "tok";
  fake::waitFor(connector.connect(nullptr, request));
  const QStringList keys = {"id",       "isFileTransfer",   "isViewCamera", "isTerminal", "isTcpTunneling", "isRDP",
                            "password", "isSharedPassword", "forceRelay",   "connToken",  "loginMethod"};
  QStringList sorted = keys;
  sorted.sort();
  EXPECT_EQ(sent.keys(), sorted);
  EXPECT_EQ(sent.value("id"), "42");
  EXPECT_EQ(sent.value("isFileTransfer"), true);
  EXPECT_TRUE(sent.value("isSharedPassword").isNull());
  EXPECT_EQ(shownId, "") << "only the main window's fields follow";
  const ConnectionRequest back = ConnectionRequest::fromConnectCall(sent);
  EXPECT_EQ(back.id, "42");
  EXPECT_TRUE(back.isFileTransfer);
  EXPECT_EQ(back.password, QString("pw"));
  EXPECT_EQ(back.connToken, QString("tok"));
  EXPECT_FALSE(back.isSharedPassword);
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ConnectTest, TheMainWindowAnswersConnectAndPassesTheRest) {
  std::vector<QString> passed;
  int onTop = 0;
  MainWindowCalls::Hooks hooks;
  hooks.onTop = [&]() -> QCoro::Task<> {
    ++onTop;
    co_return;
  };
  hooks.others = [&](MethodCall call) -> QCoro::Task<QVariant> {
    passed.push_back(call.method);
    co_return QVariant("answered");
  };
  MainWindowCalls calls(opener, user, hooks);
  MethodHandler handler = calls.handler();
  ConnectionRequest request;
  request.id = "42";
  request.isViewCamera = true;
  request.connToken = "tok";
  EXPECT_FALSE(fake::waitFor(handler({"connect", request.toConnectCall(), 3})).isValid());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].first, "camera");
  EXPECT_EQ(opener.opened[0].second.connToken, QString("tok"));
  ConnectionRequest empty;
  fake::waitFor(handler({"connect", empty.toConnectCall(), 3}));
  EXPECT_EQ(opener.opened.size(), 1u) << "no ID, no session";
  fake::waitFor(handler({"main_window_on_top", {}, 3}));
  EXPECT_EQ(onTop, 1);
  EXPECT_EQ(fake::waitFor(handler({"hide", QVariantMap{{"id", 3}}, 3})), QVariant("answered"));
  EXPECT_EQ(passed, std::vector<QString>{"hide"});
}

TEST_F(ConnectTest, AWindowsOwnCodeConnectsThroughTheMainWindow) {
  WindowContext sub{3, AppType::kRemote, {}};
  (void)sub.createBridge();
  script("42", "");
  ConnectionRequest request;
  request.id = "4 2";
  request.isTerminal = true;
  request.connToken = "tok";

  // No host to reach a main window through: nothing opens and nothing hangs.
  fake::waitFor(connectFromWindow(sub, request));
  EXPECT_TRUE(opener.opened.empty());

  testkit::RecordingMainWindow main;
  main.attach(sub);
  fake::waitFor(connectFromWindow(sub, request));
  const std::vector<MethodCall> sent = main.callsOf("connect");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].fromWindowId, 3);
  const ConnectionRequest back = ConnectionRequest::fromConnectCall(sent[0].arguments.toMap());
  EXPECT_EQ(back.id, "42") << "blanks go and the core's relay ID is sent";
  EXPECT_TRUE(back.isTerminal);
  EXPECT_EQ(back.connToken, QString("tok"));

  // The main window's own connect path takes it there, with no call across windows.
  auto connector = std::make_shared<Connector>(mainConnector());
  context.registry().put<Connector>(connector);
  main.attach(context);
  fake::waitFor(connectFromWindow(context, request));
  EXPECT_EQ(main.calls.size(), 1u);
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].first, "terminal");
  EXPECT_EQ(shownId, "42");
}

}  // namespace
}  // namespace vantor::ui
