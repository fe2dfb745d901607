// test-label: ui
// The account login dialog over a scripted account server and the stand-in core: one dialog for
// two callers, the user-name login's checks and failure texts, e-mailed and two-factor codes,
// single sign-on (the URL opened once, the auth body, failures, a provider superseding another,
// closing cancelling the core's attempt), the controller's queue, the log-out confirmation, the
// provider branding, the server's texts shown as they came, and the dialog in both themes.
#include "ui/common/widgets/login.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_account_api.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/login_controls.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using Options = std::vector<std::pair<std::string, std::string>>;

void key(QWidget* target, Qt::Key code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

void type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

std::string authAnswer(const char* json) { return json; }

class LoginDialogTest : public testkit::AccountWindowOnFakeCore {
 protected:
  LoginDialogTest() : AccountWindowOnFakeCore({900, 700}, true) {}
  void SetUp() override {
    AccountWindowOnFakeCore::SetUp();
    MyTheme::of(window).setWindowWidget(&overlay);
    api.clock = &clock;
    fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("https://api.test")})});
    fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("123456789")})});
    fake::scriptReplies("wire_main_get_uuid", {fake::ok({std::string("uuid-1")})});
    fake::scriptSync("wire_main_get_login_device_info", fake::syncText(R"({"os":"linux"})"));
  }
  void TearDown() override {
    // Whatever the test held, the dialog's closing cancels in a core that answers.
    fake::scriptReplies("wire_main_account_auth_cancel", {fake::ok({})});
    OverlayDialogManager::of(window).dismissAll();
    for (int i = 0; i < 5; ++i) fake::settle();
    fake::settle();
  }
  // Opens the dialog with these provider options; the options request is answered.
  void open(const QString& loginOptions = "[]") {
    api.reply(200, loginOptions);
    result = std::nullopt;
    done = false;
    keeper.emplace([](LoginDialog& d, std::optional<bool>& out, bool& finished) -> QCoro::Task<> {
      QCoro::Task<std::optional<bool>> shown = d.loginDialog();
      out = co_await shown;
      finished = true;
    }(dialog, result, done));
    fake::settle();
  }
  CustomAlertDialog* loginBox() { return overlay.findChild<CustomAlertDialog*>("loginDialog"); }
  LoginWidgetUserPass* form() { return overlay.findChild<LoginWidgetUserPass*>(); }
  std::vector<WidgetOP*> providers() {
    LoginWidgetOP* list = overlay.findChild<LoginWidgetOP*>("providers");
    return list ? list->providers() : std::vector<WidgetOP*>{};
  }
  void finish() {
    for (int i = 0; i < 50 && !done; ++i) fake::settle();
  }
  Options stored() {
    fake::settle();
    Options out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option")) out.emplace_back(call.args[0], call.args[1]);
    return out;
  }
  void login(const QString& name, const QString& password) {
    type(form()->userName()->lineEdit(), name);
    type(form()->password()->lineEdit(), password);
    form()->loginButton()->click();
    fake::settle();
  }

  testkit::ScriptedApi api;
  testkit::RecordingAb ab;
  testkit::RecordingGroups groups;
  UserModel user{window, &ab, &groups, api.http()};
  LoginDialog dialog{window, user};
  std::optional<bool> result;
  bool done = false;
  std::optional<QCoro::Task<>> keeper;
};

TEST_F(LoginDialogTest, TwoCallersShareOneDialogAndItsResult) {
  open();
  std::optional<std::optional<bool>> second;
  QCoro::Task<> other = [](LoginDialog& d, std::optional<std::optional<bool>>& out) -> QCoro::Task<> {
    QCoro::Task<std::optional<bool>> shown = d.loginDialog();
    out = co_await shown;
  }(dialog, second);
  fake::settle();
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 1u);
  ASSERT_TRUE(loginBox());
  EXPECT_EQ(api.requests.size(), 1u) << "one options request";
  key(loginBox(), Qt::Key_Escape);
  finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(result, std::optional<bool>(false));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::optional<bool>(false));
  EXPECT_EQ(ab.calls, std::vector<QString>{"pull listAndCurrent"}) << "a false result pulls the other models";
}

TEST_F(LoginDialogTest, MissingNameThenPassword) {
  open();
  form()->loginButton()->click();
  EXPECT_EQ(form()->userError(), std::optional<QString>("Username missed"));
  EXPECT_FALSE(form()->passwordError()) << "the password is not checked yet";
  type(form()->userName()->lineEdit(), "a");
  EXPECT_FALSE(form()->userError()) << "typing clears the error";
  key(loginBox(), Qt::Key_Return);  // Enter runs the same login
  EXPECT_EQ(form()->passwordError(), std::optional<QString>("Password missed"));
  EXPECT_EQ(api.requests.size(), 1u) << "only the options request";
}

TEST_F(LoginDialogTest, UserNameLoginAnswers) {
  struct Case {
    const char* what;
    std::optional<int> status;  // none: the request fails
    QString body;
    bool closes;
    std::optional<QString> passwordError;
  };
  const std::vector<Case> cases = {
      {"refused", 401, R"({"error":"Wrong password"})", false, "Wrong password"},
      {"a null token", 200, R"({"type":"access_token","access_token":null})", false, std::nullopt},
      {"an unknown type", 200, R"({"type":"other"})", false, "Failed, bad response from server"},
      {"an unknown code kind", 200, R"({"type":"email_check","tfa_type":"sms"})", false,
       "Failed, bad tfa type from server"},
      {"no answer", std::nullopt, "", false, "Unknown Error: refused"},
      {"a token", 200, R"({"type":"access_token","access_token":"tok","user":{"name":"ann","email":"a@x"}})", true,
       std::nullopt},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form()->userName()->lineEdit()->clear();
    form()->password()->lineEdit()->clear();
    if (c.status) {
      api.reply(*c.status, c.body);
    } else {
      api.replies.push_back(bridge::BridgeError{"NETWORK_ERROR", "refused", {}});
    }
    login("ann", "pw");
    finish();
    EXPECT_EQ(api.requests.back().url, "https://api.test/api/login");
    EXPECT_EQ(*api.requests.back().body,
              R"({"username":"ann","password":"pw","id":"123456789","uuid":"uuid-1","autoLogin":true,"type":"account","deviceInfo":{"os":"linux"}})");
    EXPECT_EQ(done, c.closes);
    if (!c.closes) {
      EXPECT_EQ(form()->passwordError(), c.passwordError);
      EXPECT_TRUE(form()->loginButton()->isEnabled()) << "the login ended";
    }
  }
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(user.userName(), "ann");
  const Options options = stored();
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(options[options.size() - 2], (std::pair<std::string, std::string>{"access_token", "tok"}));
  EXPECT_EQ(options.back(), (std::pair<std::string, std::string>{
                                "user_info", R"({"name":"ann","display_name":"","avatar":"","note":"","status":1})"}));
}

TEST_F(LoginDialogTest, CodesAfterTheLogin) {
  struct Case {
    const char* what;
    const char* tfaType;
    QString typed;
    QString code;  // what reaches the server
    bool tfa;
  };
  const std::vector<Case> cases = {
      {"two-factor: letters dropped, ready at six digits", "tfa_check", "12a3456", "123456", true},
      {"e-mailed: six letters are ready", "email_check", "abcdef", "abcdef", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    api.reply(200, QString(R"({"type":"email_check","tfa_type":"%1","secret":"s3","user":{"name":"ann","email":"a@x"}})")
                       .arg(c.tfaType));
    login("ann", "pw");
    auto* verification = overlay.findChild<CustomAlertDialog*>("verificationDialog");
    ASSERT_TRUE(verification);
    EXPECT_EQ(verification->findChild<DialogTextField*>("email") != nullptr, !c.tfa) << "the address of an e-mailed code";
    EXPECT_FALSE(providers().size()) << "no providers";
    EXPECT_FALSE(form()->loginButton()->isEnabled()) << "the login still runs";
    api.reply(200, R"({"type":"access_token","access_token":"tok2"})");
    auto* code = verification->findChild<ValidationField*>("code");
    ASSERT_TRUE(code);
    type(code->lineEdit(), c.typed);  // ready: verifies by itself
    finish();
    const testkit::ScriptedApi::Request& sent = api.requests.back();
    const QJsonObject body = QJsonDocument::fromJson(sent.body->toUtf8()).object();
    EXPECT_EQ(body.value("type").toString(), "email_code");
    EXPECT_EQ(body.value("verificationCode").toString(), c.code);
    EXPECT_EQ(body.contains("tfaCode"), c.tfa);
    EXPECT_EQ(body.value("secret").toString(), "s3");
    EXPECT_EQ(body.value("username").toString(), "ann");
    ASSERT_TRUE(done);
    EXPECT_EQ(result, std::optional<bool>(false)) << "logged in, but the dialog gives false";
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"access_token", "tok2"}));
  }
}

TEST_F(LoginDialogTest, WrongCodeKeepsTheVerificationOpen) {
  open();
  api.reply(200, R"({"type":"email_check","tfa_type":"tfa_check","secret":"s"})");
  login("ann", "pw");
  auto* verification = overlay.findChild<CustomAlertDialog*>("verificationDialog");
  ASSERT_TRUE(verification);
  api.reply(401, R"({"error":"Wrong code"})");
  auto* code = verification->findChild<Dialog2FaField*>("code");
  type(code->lineEdit(), "654321");
  fake::settle();
  EXPECT_EQ(code->codeField()->field()->errorText(), std::optional<QString>("Wrong code"));
  EXPECT_FALSE(done);
  key(verification, Qt::Key_Escape);
  fake::settle();
  EXPECT_EQ(overlay.findChild<CustomAlertDialog*>("verificationDialog"), nullptr);
  EXPECT_FALSE(done) << "the login dialog stays";
  EXPECT_TRUE(form()->loginButton()->isEnabled());
}

// The core's sign-on result for every later query.
void authResult(const std::string& json) { fake::scriptReplies("wire_main_account_auth_result", {fake::ok({json})}); }

TEST_F(LoginDialogTest, SingleSignOnOpensTheUrlOnceAndLogsIn) {
  testkit::OpenedUrls opened;
  open(R"(["oidc/github","oidc/okta"])");
  ASSERT_EQ(providers().size(), 2u);
  EXPECT_EQ(overlay.findChild<LoginWidgetOP*>("providers")->dividers(), 1);
  authResult(authAnswer(R"({"state_msg":"Requesting account auth","failed_msg":""})"));
  providers()[0]->button()->click();
  fake::settle();
  std::vector<std::string> order;
  for (const fake::Call& call : fake::journal()) {
    if (call.exportName.rfind("wire_main_account_auth", 0) == 0) order.push_back(call.exportName);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "wire_main_account_auth_cancel");
  EXPECT_EQ(order[1], "wire_main_account_auth");
  EXPECT_EQ(fake::callsOf("wire_main_account_auth").at(0).args, (std::vector<std::string>{"github", "true"}));
  EXPECT_EQ(providers()[0]->stateMessage(), "Waiting account auth") << "no URL yet";
  EXPECT_FALSE(form()->loginButton()->isEnabled()) << "a sign-on runs";

  // The core sends a null body until the sign-in is done.
  authResult(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://sso.test/a","auth_body":null})");
  clock.advance(Millis(1000));
  fake::settle();
  ASSERT_EQ(opened.opened.size(), 1u);
  EXPECT_EQ(opened.opened[0].toString(), "https://sso.test/a");
  ASSERT_TRUE(providers()[0]->urlButton());
  providers()[0]->urlButton()->click();  // copies and expands
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://sso.test/a");
  EXPECT_TRUE(providers()[0]->urlText());
  authResult(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://sso.test/b"})");
  clock.advance(Millis(1000));
  fake::settle();
  EXPECT_EQ(opened.opened.size(), 1u) << "opened once";
  const size_t queries = fake::callsOf("wire_main_account_auth_result").size();
  EXPECT_EQ(queries, 3u) << "at once, then every second";

  authResult(R"({"state_msg":"","failed_msg":"","auth_body":{"type":"access_token","access_token":"tok","user":{"name":"gh"}}})");
  clock.advance(Millis(1000));
  finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(user.userName(), "gh");
  clock.advance(Millis(5000));
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_main_account_auth_result").size(), queries + 1) << "polling ended";
}

TEST_F(LoginDialogTest, SignOnFailureAndTimeout) {
  open(R"(["oidc/github"])");
  authResult(R"({"state_msg":"Waiting account auth","failed_msg":""})");
  providers()[0]->button()->click();
  fake::settle();
  clock.advance(Millis(179'000));
  fake::settle();
  EXPECT_TRUE(providers()[0]->polling());
  authResult(R"({"state_msg":"Waiting account auth","failed_msg":"timeout"})");
  clock.advance(Millis(1000));
  fake::settle();
  WidgetOP* github = providers()[0];
  EXPECT_EQ(github->failureMessage(), "timeout");
  EXPECT_FALSE(github->polling());
  auto* failure = github->statusArea()->findChild<QLabel*>("failureText");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "timeout");
  EXPECT_TRUE(form()->loginButton()->isEnabled()) << "the sign-on ended";
  EXPECT_FALSE(done);

  // A failing query shows "Failed" and cancels the attempt in the core.
  fake::scriptReplies("wire_main_account_auth_result", {fake::error("RESULT_ERROR", "broken")});
  const size_t cancels = fake::callsOf("wire_main_account_auth_cancel").size();
  github->button()->click();
  for (int i = 0; i < 5; ++i) fake::settle();
  EXPECT_EQ(github->failureMessage(), "Failed");
  EXPECT_EQ(fake::callsOf("wire_main_account_auth_cancel").size(), cancels + 2) << "start's and the failure's";
  EXPECT_TRUE(form()->loginButton()->isEnabled());
}

// The password login's refusal and the sign-on's state, address and failure come from the API
// server: the dialog shows them as they came, never as markup.
TEST_F(LoginDialogTest, ServerTextsShowAsTheyAreNotAsMarkup) {
  testkit::OpenedUrls opened;
  const auto rendered = [&](const char* markup) {
    return testkit::markupRenderedUnder(loginBox(), markup).join("\n").toStdString();
  };
  open(R"(["oidc/github"])");
  api.reply(401, R"({"error":"<b>Wrong</b><img src=\"x.png\">"})");
  login("ann", "pw");
  finish();
  EXPECT_EQ(form()->passwordError(), std::optional<QString>(R"(<b>Wrong</b><img src="x.png">)"));
  EXPECT_EQ(rendered("<b>"), "");
  EXPECT_EQ(rendered("<img"), "");

  authResult(R"({"state_msg":"<i>Waiting</i>","failed_msg":"","url":"https://sso.test/<u>a</u>"})");
  providers()[0]->button()->click();
  fake::settle();
  ASSERT_TRUE(providers()[0]->urlButton());
  providers()[0]->urlButton()->click();  // shows the whole address
  ASSERT_TRUE(providers()[0]->urlText());
  EXPECT_EQ(rendered("<i>"), "");
  EXPECT_EQ(rendered("<u>"), "");
  authResult(R"({"state_msg":"","failed_msg":"<s>refused</s>"})");
  clock.advance(Millis(1000));
  fake::settle();
  ASSERT_EQ(providers()[0]->failureMessage(), "<s>refused</s>");
  EXPECT_EQ(rendered("<s>"), "");
}

TEST_F(LoginDialogTest, ASecondProviderSupersedesTheFirst) {
  open(R"(["oidc/github","oidc/okta"])");
  fake::scriptReplies("wire_main_account_auth_cancel", {});  // held until the test answers
  providers()[0]->button()->click();
  fake::settle();
  providers()[1]->button()->click();
  fake::settle();
  for (size_t answered = 0; answered < 2; ++answered) {
    for (int i = 0; i < 20 && fake::callsOf("wire_main_account_auth_cancel").size() <= answered; ++i) fake::settle();
    ASSERT_GT(fake::callsOf("wire_main_account_auth_cancel").size(), answered);
    fake::post(fake::callsOf("wire_main_account_auth_cancel").at(answered).port, fake::ok({}));
    fake::settle();
  }
  fake::settle();
  const std::vector<fake::Call> auths = fake::callsOf("wire_main_account_auth");
  ASSERT_EQ(auths.size(), 1u) << "github's start never reached the core";
  EXPECT_EQ(auths[0].args[0], "okta");
}

TEST_F(LoginDialogTest, ClosingCancelsTheCoresAttempt) {
  open(R"(["oidc/github"])");
  authResult(R"({"state_msg":"Waiting account auth","failed_msg":""})");
  providers()[0]->button()->click();
  fake::settle();
  const size_t cancels = fake::callsOf("wire_main_account_auth_cancel").size();
  key(loginBox(), Qt::Key_Escape);
  finish();
  EXPECT_EQ(result, std::optional<bool>(false));
  EXPECT_EQ(fake::callsOf("wire_main_account_auth_cancel").size(), cancels + 2) << "before and after the queue";
  const size_t queries = fake::callsOf("wire_main_account_auth_result").size();
  clock.advance(Millis(3000));
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_main_account_auth_result").size(), queries);
}

TEST_F(LoginDialogTest, UnreadableAuthBodyClosesWithoutLoginAndLogsKeysOnly) {
  testkit::QtLogLines log;
  open(R"(["oidc/github"])");
  authResult(R"({"state_msg":"","failed_msg":"","auth_body":{"access_token":"SECRET-TOKEN","type":5}})");
  providers()[0]->button()->click();
  finish();
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_FALSE(user.isLogin());
  const std::vector<QString> lines = log.startingWith("Failed to parse oidc login body: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].contains("access_token"));
  for (const QString& line : log.lines) EXPECT_FALSE(line.contains("SECRET-TOKEN")) << line.toStdString();
}

TEST_F(LoginDialogTest, ProviderAreaStates) {
  // A refused options request: the error and Retry, no network tip.
  api.reply(500, "");
  result = std::nullopt;
  keeper.emplace([](LoginDialog& d, std::optional<bool>& out, bool& f) -> QCoro::Task<> {
    out = co_await d.loginDialog();
    f = true;
  }(dialog, result, done));
  fake::settle();
  EXPECT_TRUE(overlay.findChild<QPushButton*>("retry"));
  EXPECT_FALSE(overlay.findChild<QLabel*>("networkErrorTip"));
  ASSERT_TRUE(overlay.findChild<QLabel*>("loadError"));
  EXPECT_EQ(overlay.findChild<QLabel*>("loadError")->text(), "Request failed");
  api.reply(200, R"(["common-oidc/[{\"name\":\"azure\"},{\"name\":\"corp\",\"icon\":\"<svg xmlns='http://www.w3.org/2000/svg'/>\"}]"])");
  overlay.findChild<QPushButton*>("retry")->click();
  fake::settle();
  ASSERT_EQ(providers().size(), 2u);
  EXPECT_EQ(providers()[0]->button()->text(), "Continue with {Microsoft}");
  EXPECT_EQ(providers()[0]->iconSource(), ":/assets/auth-microsoft.svg");
  EXPECT_EQ(providers()[1]->button()->text(), "Continue with {Corp}");
  EXPECT_TRUE(providers()[1]->iconSource().startsWith("<svg"));
  // While the user-name login runs, no provider can start.
  login("ann", "pw");  // no answer: it keeps running
  EXPECT_FALSE(providers()[0]->button()->isEnabled());
}

TEST_F(LoginDialogTest, NoApiServerNoProviders) {
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("")})});
  open();
  fake::settle();
  EXPECT_TRUE(api.requests.empty());
  EXPECT_FALSE(overlay.findChild<QWidget*>("providerArea")->isVisible());
}

TEST_F(LoginDialogTest, LogOutConfirmation) {
  user.userName.set("ann");
  logOutConfirmDialog(window, user);
  auto* box = overlay.findChild<CustomAlertDialog*>("logOutConfirm");
  ASSERT_TRUE(box);
  key(box, Qt::Key_Escape);
  fake::settle();
  EXPECT_TRUE(user.isLogin());
  EXPECT_TRUE(api.requests.empty());
  logOutConfirmDialog(window, user);
  api.reply(200, "{}");
  key(overlay.findChild<CustomAlertDialog*>("logOutConfirm"), Qt::Key_Return);
  for (int i = 0; i < 20 && user.isLogin(); ++i) fake::settle();
  EXPECT_FALSE(user.isLogin());
  EXPECT_EQ(api.requests.at(0).url, "https://api.test/api/logout");
}

TEST_F(LoginDialogTest, ScreenshotsInBothThemes) {
  fake::scriptSyncFor("wire_main_get_local_option", {"user_info"}, fake::syncText(R"({"name":"ann"})"));
  open(R"(["oidc/github","oidc/google"])");
  EXPECT_EQ(form()->userName()->text(), "ann") << "the stored user's name";
  clock.advance(Millis(100));  // the dialog's own focus moved on; it comes back
  EXPECT_EQ(overlay.window()->focusWidget(), form()->userName()->lineEdit());
  std::vector<double> lightness;
  for (ThemeMode mode : {ThemeMode::kLight, ThemeMode::kDark}) {
    MyTheme::of(window).setAppMode(mode);
    fake::settle();
    const QImage shot = overlay.grab().toImage();
    EXPECT_GE(loginBox()->width(), 400);
    EXPECT_TRUE(loginBox()->findChild<QPushButton*>("provider")->isVisibleTo(loginBox())) << "the dialog grew";
    double sum = 0;
    for (int y = 0; y < shot.height(); y += 4) {
      for (int x = 0; x < shot.width(); x += 4) sum += shot.pixelColor(x, y).lightness();
    }
    lightness.push_back(sum);
    EXPECT_TRUE(testkit::saveScreenshot(shot, mode == ThemeMode::kDark ? "login_dialog_dark" : "login_dialog_light"));
  }
  EXPECT_GT(lightness[0], lightness[1] * 1.5) << "the dark dialog is darker";
}

TEST(LoginBrandingTest, NamesAndIcons) {
  struct Case {
    QString name, display, key, asset;
  };
  const std::vector<Case> cases = {
      {"azure", "Microsoft", "microsoft", ":/assets/auth-microsoft.svg"},
      {"GitHub", "GitHub", "github", ":/assets/auth-github.svg"},
      {"gitlab", "GitLab", "gitlab", ":/assets/auth-gitlab.svg"},
      {"keycloak", "Keycloak", "keycloak", ":/assets/auth-default.svg"},
      {"", "", "", ":/assets/auth-default.svg"},
  };
  for (const Case& c : cases) {
    const OidcProviderBranding brand = oidcProviderBranding(c.name);
    EXPECT_EQ(brand.displayName, c.display) << c.name.toStdString();
    EXPECT_EQ(brand.iconKey, c.key) << c.name.toStdString();
    EXPECT_EQ(providerIconAsset(brand.iconKey), c.asset) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace vantor::ui
