// test-label: ui
// The account records as the server writes them, and the user model against a scripted API:
// refresh answers 200, 400, 401 and refusals, answers for a token no longer stored, one refresh in
// flight per window, the login's failures, a logout against a server that never answers, and the
// provider list forms.
#include "ui/models/user_model/user_model.h"

#include <QJsonDocument>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_account_api.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(AccountPayloadTest, ReadsUsersAsTheServerWritesThem) {
  struct Case {
    const char* json;
    bool reads;
    UserStatus status;
    bool admin;
    QString name;
  };
  const std::vector<Case> cases = {
      {R"({"name":"ann","status":2})", true, UserStatus::kNormal, false, "ann"},
      {R"({"name":"ann"})", true, UserStatus::kNormal, false, "ann"},
      {R"({"name":"ann","status":0,"is_admin":true})", true, UserStatus::kDisabled, true, "ann"},
      {R"({"name":"ann","status":-1,"is_admin":"true"})", true, UserStatus::kUnverified, false, "ann"},
      {R"({"name":null,"verifier":null})", true, UserStatus::kNormal, false, ""},
      {R"({"name":5})", false, {}, false, ""},
      {R"({"name":"ann","email":[]})", false, {}, false, ""},
      {R"({"name":"ann","verifier":1})", false, {}, false, ""},
  };
  for (const Case& c : cases) {
    std::variant<UserPayload, QString> read = UserPayload::fromJson(object(c.json));
    ASSERT_EQ(std::holds_alternative<UserPayload>(read), c.reads) << c.json;
    if (!c.reads) continue;
    const UserPayload& user = std::get<UserPayload>(read);
    EXPECT_EQ(user.status, c.status) << c.json;
    EXPECT_EQ(user.isAdmin, c.admin) << c.json;
    EXPECT_EQ(user.name, c.name) << c.json;
  }
  std::variant<UserPayload, QString> full = UserPayload::fromJson(
      object(R"({"name":"ann","display_name":"Ann","avatar":"a.png","email":"a@x","note":"n","status":-1,"is_admin":true})"));
  EXPECT_EQ(std::get<UserPayload>(full).toJsonText(),
            R"({"name":"ann","display_name":"Ann","avatar":"a.png","note":"n","status":-1})")
      << "no e-mail, no admin flag, the server's key order";
  EXPECT_EQ(userStatusText(UserStatus::kUnverified), "UserStatus.kUnverified");
  UserPayload spaced;
  spaced.name = "ann";
  spaced.displayName = "  ";
  EXPECT_EQ(spaced.displayNameOrName(), "ann");
}

TEST(AccountPayloadTest, LoginRequestKeysInOrderAndOnlyWhenSet) {
  LoginRequest request;
  request.username = "ann";
  request.password = "pw";
  request.id = "123";
  request.uuid = "u";
  request.type = "account";
  request.deviceInfo = R"({"os":"linux"})";
  EXPECT_EQ(request.toJsonText(),
            R"({"username":"ann","password":"pw","id":"123","uuid":"u","autoLogin":true,"type":"account","deviceInfo":{"os":"linux"}})");
  LoginRequest code;
  code.id = "1";
  code.uuid = "u";
  code.type = "email_code";
  code.verificationCode = "123456";
  code.tfaCode = "123456";
  code.secret = "s";
  code.deviceInfo = "not json";
  EXPECT_EQ(code.toJsonText(),
            R"({"id":"1","uuid":"u","autoLogin":true,"type":"email_code","verificationCode":"123456","tfaCode":"123456","secret":"s","deviceInfo":{}})");
  std::variant<LoginResponse, QString> bad = LoginResponse::fromJson(object(R"({"access_token":"secret-value","type":7})"));
  ASSERT_TRUE(std::holds_alternative<QString>(bad));
  EXPECT_FALSE(std::get<QString>(bad).contains("secret-value"));
}

class UserModelTest : public testkit::AccountWindowOnFakeCore {
 protected:
  UserModelTest() : AccountWindowOnFakeCore({800, 600}, false) {}
  void SetUp() override {
    AccountWindowOnFakeCore::SetUp();
    api.clock = &clock;
    scriptCore();
  }
  void scriptCore() {
    fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("https://api.test")})});
    fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("123456789")})});
    fake::scriptReplies("wire_main_get_uuid", {fake::ok({std::string("uuid-1")})});
  }
  void TearDown() override { fake::settle(); }
  void storedToken(const std::string& token, const std::string& userInfo = "") {
    fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, fake::syncText(token));
    fake::scriptSyncFor("wire_main_get_local_option", {"user_info"}, fake::syncText(userInfo));
  }
  std::vector<std::pair<std::string, std::string>> stored() {
    fake::settle();
    std::vector<std::pair<std::string, std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option")) out.emplace_back(call.args[0], call.args[1]);
    return out;
  }

  testkit::ScriptedApi api;
  testkit::RecordingAb ab;
  testkit::RecordingGroups groups;
  UserModel user{window, &ab, &groups, api.http()};
};

TEST_F(UserModelTest, RefreshWithoutTokenSendsNothingAndStillPulls) {
  storedToken("");
  fake::waitFor(user.refreshCurrentUser());
  EXPECT_TRUE(api.requests.empty());
  EXPECT_EQ(ab.calls, std::vector<QString>{"pull listAndCurrent"});
  EXPECT_EQ(groups.calls, std::vector<QString>{"pull"});
}

TEST_F(UserModelTest, RefreshAnswers) {
  struct Case {
    const char* what;
    int status;
    QString body;
    bool loggedIn;
    bool othersReset;
    bool refused;
    QString networkError;
  };
  const std::vector<Case> cases = {
      {"a user", 200, R"({"name":"bob","display_name":"Bob","email":"b@x","is_admin":true})", true, false, false, ""},
      {"400 forgets the login only", 400, "{}", false, false, false, ""},
      {"401 forgets everything", 401, "{}", false, true, false, ""},
      {"a refusal keeps the login", 200, R"({"error":"blocked"})", true, false, true, "blocked"},
      {"a user that does not read", 200, R"({"name":5})", true, false, false, "\"name\" is not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    scriptCore();
    ab.calls.clear();
    groups.calls.clear();
    api.requests.clear();
    storedToken("tok", R"({"name":"ann","display_name":"Ann"})");
    api.reply(c.status, c.body);
    fake::waitFor(user.refreshCurrentUser());
    fake::settle();
    ASSERT_EQ(api.requests.size(), 1u);
    EXPECT_EQ(api.requests[0].url, "https://api.test/api/currentUser");
    EXPECT_EQ(api.requests[0].headers->at("Authorization"), "Bearer tok");
    EXPECT_EQ(*api.requests[0].body, R"({"id":"123456789","uuid":"uuid-1"})");
    EXPECT_EQ(user.isLogin(), c.loggedIn);
    EXPECT_EQ(user.refusedByServer(), c.refused);
    EXPECT_EQ(user.networkError(), c.networkError);
    const bool abReset = std::find(ab.calls.begin(), ab.calls.end(), "reset") != ab.calls.end();
    const bool groupsReset = std::find(groups.calls.begin(), groups.calls.end(), "reset") != groups.calls.end();
    EXPECT_EQ(abReset, c.othersReset);
    EXPECT_EQ(groupsReset, c.othersReset);
    EXPECT_FALSE(user.isRefreshing()());
    if (c.loggedIn && c.status == 200 && !c.refused && c.networkError.isEmpty()) {
      EXPECT_EQ(user.userName(), "bob");
      EXPECT_TRUE(user.isAdmin());
      EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{
                                     "user_info", R"({"name":"bob","display_name":"Bob","avatar":"","note":"","status":1})"}));
    }
    if (!c.loggedIn) {
      EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"access_token", ""}, {"user_info", ""}}));
    }
    user.userName.set({});
  }
}

TEST_F(UserModelTest, OneRefreshInFlightAndNetworkErrors) {
  storedToken("tok", R"({"name":"ann"})");
  QCoro::Task<> first = user.refreshCurrentUser();  // no reply: it waits
  fake::settle();
  EXPECT_TRUE(user.isRefreshing()());
  EXPECT_EQ(user.userName(), "ann") << "the stored user shows at once";
  fake::waitFor(user.refreshCurrentUser());
  EXPECT_EQ(api.requests.size(), 1u);
  EXPECT_TRUE(ab.calls.empty()) << "the second refresh pulls nothing";

  UserModel other{window, &ab, &groups, api.http()};
  EXPECT_TRUE(other.isRefreshing()()) << "one flag per window";

  clock.advance(Millis(24LL * 3600 * 1000));  // the first request fails
  fake::settle();
  EXPECT_FALSE(user.isRefreshing()());
  EXPECT_EQ(user.networkError(), "no answer");
  EXPECT_TRUE(user.isLogin());
  user.userName.set("someone else");
  EXPECT_EQ(user.networkError(), "") << "a new user name empties the error";
}

TEST_F(UserModelTest, ARefreshAnswerForATokenNoLongerStoredChangesNothing) {
  struct Case {
    const char* what;
    int status;
    std::string tokenMeanwhile;  // stored while the answer is on its way
    QString userMeanwhile;
  };
  const std::vector<Case> cases = {
      {"a user after a logout", 200, "", ""},
      {"a 401 after another login", 401, "tok2", "carl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    scriptCore();
    ab.calls.clear();
    AccountHttp slow;
    const int status = c.status;
    slow.post = [this, status](QString, std::optional<HttpHeaders>,
                               std::optional<QString>) -> QCoro::Task<BridgeResult<HttpResponse>> {
      co_await clock.sleep(Millis(1000));
      co_return HttpResponse{status, R"({"name":"bob"})", {}};
    };
    UserModel slowUser{window, &ab, &groups, slow};
    storedToken("tok", R"({"name":"ann"})");
    QCoro::Task<> refreshing = slowUser.refreshCurrentUser();
    fake::settle();
    storedToken(c.tokenMeanwhile);
    slowUser.userName.set(c.userMeanwhile);
    clock.advance(Millis(1000));
    fake::waitFor(std::move(refreshing));
    EXPECT_EQ(slowUser.userName(), c.userMeanwhile);
    EXPECT_TRUE(stored().empty()) << stored().front().first;
    EXPECT_EQ(std::find(ab.calls.begin(), ab.calls.end(), "reset"), ab.calls.end());
    EXPECT_FALSE(slowUser.isRefreshing()());
  }
}

TEST_F(UserModelTest, LoginFailures) {
  fake::scriptSync("wire_main_get_login_device_info", fake::syncText(R"({"os":"linux"})"));
  struct Case {
    const char* what;
    int status;
    QString body;
    bool ok;
    std::optional<int> refusedStatus;
    QString error;
  };
  const std::vector<Case> cases = {
      {"a token", 200, R"({"type":"access_token","access_token":"t","user":{"name":"ann"}})", true, {}, ""},
      {"a refusal with its status", 401, R"({"error":"Wrong password"})", false, 401, "Wrong password"},
      {"an error in a 200 answer", 200, R"({"error":"Locked"})", false, 0, "Locked"},
      {"a 500 without JSON", 500, "oops", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api.reply(c.status, c.body);
    LoginRequest request;
    request.username = "ann";
    request.password = "pw";
    request.type = "account";
    AccountResult<LoginResponse> result = fake::waitFor(user.login(request));
    EXPECT_EQ(api.requests.back().url, "https://api.test/api/login");
    EXPECT_FALSE(api.requests.back().headers) << "the service's default headers";
    ASSERT_EQ(result.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*result.value().accessToken, "t");
      EXPECT_EQ(user.userName(), "ann");
      continue;
    }
    EXPECT_EQ(result.error().request.has_value(), c.refusedStatus.has_value());
    if (c.refusedStatus) {
      EXPECT_EQ(result.error().request->statusCode, *c.refusedStatus);
      EXPECT_EQ(result.error().request->error, c.error);
    }
  }
}

TEST_F(UserModelTest, LogoutAgainstASilentServerEndsWithinTwoSeconds) {
  storedToken("tok");
  user.userName.set("ann");
  std::optional<bool> done;
  QCoro::Task<> keeper = [](UserModel& u, std::optional<bool>& out) -> QCoro::Task<> {
    co_await u.logOut();
    out = true;
  }(user, done);
  fake::settle();
  ASSERT_EQ(api.requests.size(), 1u);
  EXPECT_EQ(api.requests[0].url, "https://api.test/api/logout");
  EXPECT_EQ(api.requests[0].headers->at("Authorization"), "Bearer tok");
  EXPECT_EQ(api.requests[0].headers->at("Content-Type"), "application/json");
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 1u) << "the loading box";
  clock.advance(Millis(1999));
  fake::settle();
  EXPECT_FALSE(done);
  clock.advance(Millis(1));
  while (!done) fake::settle();
  EXPECT_FALSE(user.isLogin());
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 0u);
  EXPECT_EQ(ab.calls, std::vector<QString>{"reset"});
  EXPECT_EQ(groups.calls, std::vector<QString>{"reset"});
}

TEST_F(UserModelTest, LogoutOnTheGivenServer) {
  storedToken("tok");
  user.userName.set("ann");
  api.reply(200, "{}");
  fake::waitFor(user.logOut(QString("https://old.test")));
  EXPECT_EQ(api.requests.at(0).url, "https://old.test/api/logout");
  EXPECT_FALSE(user.isLogin());
}

TEST_F(UserModelTest, ProviderListForms) {
  struct Case {
    const char* what;
    QString body;
    std::vector<QVariantMap> providers;
  };
  const std::vector<Case> cases = {
      {"oidc/ items, others skipped", R"(["oidc/github","x","oidc/"])", {{{"name", "github"}}, {{"name", ""}}}},
      {"common-oidc/ wins over earlier oidc/",
       R"(["oidc/github","common-oidc/[{\"name\":\"okta\",\"icon\":\"<svg/>\"}]","common-oidc/[]"])",
       {{{"name", "okta"}, {"icon", "<svg/>"}}}},
  };
  for (const Case& c : cases) {
    api.reply(200, c.body);
    AccountResult<std::vector<QVariantMap>> result = fake::waitFor(user.queryOidcLoginOptions());
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result.value(), c.providers) << c.what;
  }
  EXPECT_EQ(api.requests.back().url, "https://api.test/api/login-options");
  api.reply(404, "");
  AccountResult<std::vector<QVariantMap>> missing = fake::waitFor(user.queryOidcLoginOptions());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().request->statusCode, 404);
  api.reply(200, R"(["oidc/a",3])");
  EXPECT_FALSE(fake::waitFor(user.queryOidcLoginOptions())) << "an item that is not text";

  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("  ")})});
  const size_t before = api.requests.size();
  AccountResult<std::vector<QVariantMap>> none = fake::waitFor(user.queryOidcLoginOptions());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
  EXPECT_EQ(api.requests.size(), before) << "no request without an API server";
}

TEST(UserModelLabels, AccountLabelWithHandle) {
  struct Case {
    QString name, display, label, shown;
  };
  const std::vector<Case> cases = {
      {"ann", "  Ann Lee ", "Ann Lee (@ann)", "  Ann Lee "},
      {"ann", "ann", "ann", "ann"},
      {" ann ", "", "ann", " ann "},
      {"", "Ann", "", "Ann"},
  };
  for (const Case& c : cases) {
    UserModel user;
    user.userName.set(c.name);
    user.displayName.set(c.display);
    EXPECT_EQ(user.accountLabelWithHandle(), c.label) << c.name.toStdString();
    EXPECT_EQ(user.displayNameOrUserName(), c.shown) << c.name.toStdString();
  }
}


// The same model over the window's own HTTP service, straight to a server on the loopback.
class UserModelOnLocalServerTest : public testkit::AccountWindowOnFakeCore {
 protected:
  UserModelOnLocalServerTest() : AccountWindowOnFakeCore({800, 600}, false) {}
  void SetUp() override {
    AccountWindowOnFakeCore::SetUp();
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-ui-http-on-core"}, fake::syncText("N"));
    fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, fake::syncText("tok"));
    fake::scriptReplies("wire_main_get_api_server", {fake::ok({server.url("").toStdString()})});
    fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("123456789")})});
    fake::scriptReplies("wire_main_get_uuid", {fake::ok({std::string("uuid-1")})});
  }
  void TearDown() override { fake::settle(); }
  template <class T>
  T waitFor(QCoro::Task<T> task) {
    return fake::waitFor(std::move(task));
  }

  testkit::TinyHttpServer server;
  testkit::RecordingAb ab;
  testkit::RecordingGroups groups;
  UserModel user{window, &ab, &groups};
};

TEST_F(UserModelOnLocalServerTest, LoginRefreshAndLogout) {
  server.replies.push_back({"200 OK", R"({"type":"access_token","access_token":"t2","user":{"name":"ann"}})"});
  LoginRequest request;
  request.username = "ann";
  request.password = "pw";
  request.type = "account";
  AccountResult<LoginResponse> logged = waitFor(user.login(request));
  ASSERT_TRUE(logged) << logged.error().message.toStdString();
  EXPECT_EQ(user.userName(), "ann");
  ASSERT_EQ(server.heads.size(), 1u);
  EXPECT_TRUE(server.heads[0].startsWith("POST /api/login "));
  EXPECT_TRUE(server.heads[0].contains("X-Vantor-Platform: linux"));
  EXPECT_TRUE(server.bodies[0].startsWith(R"({"username":"ann","password":"pw",)"));

  server.replies.push_back({"401 Unauthorized", "{}"});
  fake::waitFor(user.refreshCurrentUser());
  EXPECT_TRUE(server.heads[1].contains("Authorization: Bearer tok"));
  EXPECT_TRUE(testkit::waitUntil([&] { return !user.isLogin(); }));
  EXPECT_TRUE(testkit::has(ab.calls, "reset"));

  // The server takes the logout and never answers: logged out once 2 s of the clock passed.
  user.userName.set("ann");
  server.silent = true;
  std::optional<bool> done;
  QCoro::Task<> keeper = [](UserModel& u, std::optional<bool>& out) -> QCoro::Task<> {
    co_await u.logOut();
    out = true;
  }(user, done);
  ASSERT_TRUE(testkit::waitUntil([&] { return server.heads.size() >= 3; }));
  ASSERT_EQ(server.heads.size(), 3u);
  EXPECT_TRUE(server.heads[2].startsWith("POST /api/logout "));
  EXPECT_FALSE(done);
  clock.advance(UserModel::kLogoutLimit);
  EXPECT_TRUE(testkit::waitUntil([&] { return done.has_value(); }));
  EXPECT_FALSE(user.isLogin());
}

TEST_F(UserModelOnLocalServerTest, LogoutWithTheServerGone) {
  const QString gone = [] {
    testkit::TinyHttpServer closed;
    return closed.url("");
  }();
  user.userName.set("ann");
  fake::waitFor(user.logOut(gone));
  EXPECT_FALSE(user.isLogin());
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 0u) << "the loading box closed";
}

}  // namespace
}  // namespace vantor::ui
