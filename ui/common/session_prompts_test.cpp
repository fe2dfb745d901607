// test-label: ui
// The session's connection and elevation prompts on the stand-in core: what each form sends to
// the core (trimmed or as typed), what it refuses, which dialog follows, which closes the
// connection, the tags that keep a blocked notice away, "No permission", and screenshots of the
// password and two-factor dialogs in both themes.
#include "ui/common/session_prompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QProgressBar>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/session_models.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

const QString kSession = "0b9d6c1e-3f47-4a55-9a0e-2a7c3d1e5f60";
const QString kPeer = "123456789";

void key(QWidget* target, Qt::Key code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

std::vector<std::vector<std::string>> argsOf(const char* exportName) {
  std::vector<std::vector<std::string>> all;
  for (const fake::Call& call : fake::callsOf(exportName)) all.push_back(call.args);
  return all;
}

class SessionPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    overlay.resize(800, 600);
    overlay.show();
    dialogs().setOverlayState(&overlay);
    tabs = window.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, clock));
    tabs->add({.key = kPeer, .label = kPeer});
  }
  void TearDown() override {
    dialogs().dismissAll();
    fake::settle();
  }
  OverlayDialogManager& dialogs() { return OverlayDialogManager::of(window); }
  bool connectionClosed() const { return tabs->length() == 0; }

  // The dialogs on the overlay once the loop ran; the test expects exactly one.
  CustomAlertDialog* shown() {
    fake::settle();
    QList<CustomAlertDialog*> open = overlay.findChildren<CustomAlertDialog*>();
    EXPECT_EQ(open.size(), 1) << "dialogs open: " << open.size();
    return open.isEmpty() ? nullptr : open.back();
  }
  // The text of the open loading box, empty without one.
  QString loadingText() {
    fake::settle();
    for (QProgressBar* bar : overlay.findChildren<QProgressBar*>()) {
      if (auto* label = bar->parentWidget()->findChild<QLabel*>()) return label->text();
    }
    return {};
  }
  static QString bodyText(QWidget* dialog) {
    auto* text = dialog->findChild<QLabel*>("msgboxText");
    return text ? text->text() : QString();
  }
  static QStringList buttons(QWidget* dialog) {
    QStringList names;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) names << button->objectName();
    return names;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
  std::shared_ptr<DesktopTabController> tabs;
  DialogSessionPrompts prompts{window, kPeer};
};

TEST_F(SessionPromptsTest, TheWindowsSessionsShowTheseDialogs) {
  std::unique_ptr<SessionPrompts> made = SessionModelFactories::of(window).prompts(kPeer);
  EXPECT_NE(dynamic_cast<DialogSessionPrompts*>(made.get()), nullptr);
}

// A connect form filled in and confirmed, and what the core gets.
struct LoginCase {
  const char* what;
  const char* form;  // "password", "login", "login-approval", "login-password"
  bool rememberStored;
  QString osUsername;
  QString osPassword;
  QString password;
  bool sent;
  std::vector<std::string> login;  // session id, OS username, OS password, password, remember
  QString usernameError;
  const char* next;  // "loading", "wait", "" (the form stays)
};

TEST_F(SessionPromptsTest, ConnectFormsSendTrimmedTextsOrStayOpen) {
  const std::string s = kSession.toStdString();
  const std::vector<LoginCase> cases = {
      {"password, trimmed", "password", false, {}, {}, "  secret ", true, {s, "", "", "secret", "false"}, {}, "loading"},
      {"password remembered", "password", true, {}, {}, "pw", true, {s, "", "", "pw", "true"}, {}, "loading"},
      {"empty password: nothing", "password", false, {}, {}, "   ", false, {}, {}, ""},
      {"OS account", "login", false, " bob ", " pw ", {}, true, {s, "bob", "pw", "", "false"}, {}, "loading"},
      {"OS username of spaces", "login", false, "   ", "pw", {}, false, {}, "Empty Username", ""},
      {"approval wanted", "login-approval", false, "bob", "", {}, true, {s, "bob", "", "", "false"}, {}, "wait"},
      {"all three", "login-password", true, " bob", "os ", " pw ", true, {s, "bob", "os", "pw", "true"}, {}, "loading"},
      {"all three, no password", "login-password", false, "bob", "os", "", false, {}, {}, ""},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    fake::scriptReplies("wire_session_get_remember", {fake::ok({c.rememberStored})});
    const std::string form = c.form;
    if (form == "password") prompts.enterPasswordDialog(kSession, dialogs());
    if (form == "login") prompts.enterUserLoginDialog(kSession, dialogs(), false);
    if (form == "login-approval") prompts.enterUserLoginDialog(kSession, dialogs(), true);
    if (form == "login-password") prompts.enterUserLoginAndPasswordDialog(kSession, dialogs());
    CustomAlertDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    auto* user = dialog->findChild<DialogTextField*>("osUsername");
    auto* osPassword = dialog->findChild<PasswordView*>("osPassword");
    auto* password = dialog->findChild<PasswordView*>("password");
    auto* remember = dialog->findChild<QCheckBox*>("remember");
    const bool hasPassword = form == "password" || form == "login-password";
    ASSERT_EQ(password != nullptr, hasPassword);
    ASSERT_EQ(user != nullptr, form != "password");
    ASSERT_EQ(remember != nullptr, hasPassword);
    EXPECT_EQ(argsOf("wire_session_get_remember").size(), hasPassword ? 1u : 0u);
    if (remember) {
      EXPECT_EQ(remember->isChecked(), c.rememberStored);
    }
    if (user) user->lineEdit()->setText(c.osUsername);
    if (osPassword) osPassword->lineEdit()->setText(c.osPassword);
    if (password) password->lineEdit()->setText(c.password);
    key(dialog, Qt::Key_Return);
    fake::settle();
    EXPECT_EQ(argsOf("wire_session_login").size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(argsOf("wire_session_login").front(), c.login);
    }
    const std::string next = c.next;
    if (next.empty()) {
      EXPECT_EQ(shown(), dialog);
      if (user) {
        EXPECT_EQ(user->errorText().value_or(""), c.usernameError);
      }
    } else if (next == "loading") {
      EXPECT_EQ(overlay.findChildren<CustomAlertDialog*>().size(), 0);
      EXPECT_EQ(loadingText(), "Logging in...");
    } else {
      CustomAlertDialog* wait = shown();
      ASSERT_NE(wait, nullptr);
      EXPECT_EQ(bodyText(wait), "Please wait for the remote side to accept your session request...");
      EXPECT_EQ(buttons(wait), QStringList{"Cancel"});
    }
    EXPECT_FALSE(connectionClosed());
    dialogs().dismissAll();
  }
}

TEST_F(SessionPromptsTest, TypingAfterAnEmptyUsernameClearsTheError) {
  prompts.enterUserLoginDialog(kSession, dialogs(), false);
  CustomAlertDialog* dialog = shown();
  ASSERT_NE(dialog, nullptr);
  auto* user = dialog->findChild<DialogTextField*>("osUsername");
  dialog->findChild<QPushButton*>("OK")->click();
  EXPECT_EQ(user->errorText().value_or(""), "Empty Username");
  EXPECT_FALSE(user->errorLabel()->isHidden());
  user->lineEdit()->setText("a");
  EXPECT_FALSE(user->errorText());
  EXPECT_TRUE(user->errorLabel()->isHidden());
}

TEST_F(SessionPromptsTest, CancelAndEscapeCloseTheConnection) {
  struct Case {
    const char* what;
    std::function<void()> open;
    std::function<void(CustomAlertDialog*)> answer;
  };
  auto cancel = [](CustomAlertDialog* d) { d->findChild<QPushButton*>("Cancel")->click(); };
  auto escape = [](CustomAlertDialog* d) { key(d, Qt::Key_Escape); };
  const std::vector<Case> cases = {
      {"password form, Cancel", [&] { prompts.enterPasswordDialog(kSession, dialogs()); }, cancel},
      {"login form, Escape", [&] { prompts.enterUserLoginDialog(kSession, dialogs(), true); }, escape},
      {"two-factor, Escape", [&] { prompts.enter2FaDialog(kSession, dialogs()); }, escape},
      {"wrong password, Cancel",
       [&] { prompts.wrongPasswordDialog(kSession, dialogs(), "re-input-password", "Password Error", "Wrong"); },
       cancel},
      {"wait for acceptance, Escape",
       [&] { prompts.showWaitAcceptDialog("wait-remote-accept-nook", "Prompt", "Waiting", dialogs()); }, escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tabs->add({.key = kPeer, .label = kPeer});
    c.open();
    CustomAlertDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    c.answer(dialog);
    fake::settle();
    EXPECT_TRUE(connectionClosed());
    EXPECT_EQ(dialogs().count(), 0u);
    EXPECT_TRUE(argsOf("wire_session_login").empty());
  }
}

// The window's dialogs cover every tab: a prompt of a session in the background, answered while
// another tab is selected, ends its own session and leaves the selected one open.
TEST_F(SessionPromptsTest, CancellingABackgroundSessionsPromptClosesThatSessionOnly) {
  const QString selectedPeer = "987654321";
  auto cancel = [](QWidget* d) { d->findChild<QPushButton*>("Cancel")->click(); };
  auto escape = [](QWidget* d) { key(d, Qt::Key_Escape); };
  auto loggingIn = [&] {
    key(shown(), Qt::Key_Return);
    fake::settle();
    QList<QProgressBar*> bars = overlay.findChildren<QProgressBar*>();
    return bars.isEmpty() ? nullptr : bars.front()->parentWidget();
  };
  struct Case {
    const char* what;
    std::function<void()> open;
    std::function<QWidget*()> dialog;
    std::function<void(QWidget*)> answer;
  };
  auto form = [&]() -> QWidget* { return shown(); };
  const std::vector<Case> cases = {
      {"password form, Cancel", [&] { prompts.enterPasswordDialog(kSession, dialogs()); }, form, cancel},
      {"login form, Escape", [&] { prompts.enterUserLoginDialog(kSession, dialogs(), false); }, form, escape},
      {"login and password form, Cancel", [&] { prompts.enterUserLoginAndPasswordDialog(kSession, dialogs()); }, form,
       cancel},
      {"two-factor, Escape", [&] { prompts.enter2FaDialog(kSession, dialogs()); }, form, escape},
      {"wrong password, Cancel",
       [&] { prompts.wrongPasswordDialog(kSession, dialogs(), "re-input-password", "Password Error", "Wrong"); }, form,
       cancel},
      {"wait for acceptance, Escape",
       [&] { prompts.showWaitAcceptDialog("wait-remote-accept-nook", "Prompt", "Waiting", dialogs()); }, form, escape},
      {"Logging in... after the password, Cancel",
       [&] {
         prompts.enterPasswordDialog(kSession, dialogs());
         shown()->findChild<PasswordView*>("password")->lineEdit()->setText("pw");
       },
       loggingIn, cancel},
      {"Logging in... after the code, Cancel",
       [&] {
         prompts.enter2FaDialog(kSession, dialogs());
         shown()->findChild<Dialog2FaField*>("code")->lineEdit()->setText("123456");
       },
       loggingIn, cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tabs->add({.key = kPeer, .label = kPeer});
    tabs->add({.key = selectedPeer, .label = selectedPeer});
    c.open();
    QWidget* dialog = c.dialog();
    ASSERT_NE(dialog, nullptr);
    c.answer(dialog);
    fake::settle();
    ASSERT_EQ(tabs->length(), 1);
    EXPECT_EQ(tabs->tabs().front().key.toStdString(), selectedPeer.toStdString());
    EXPECT_EQ(dialogs().count(), 0u);
    tabs->closeBy(selectedPeer);
  }
}

TEST_F(SessionPromptsTest, TwoFactorSendsSixDigitsWithTheTrustChoiceOnlyWhenOffered) {
  struct Case {
    bool trustedDevices;
    bool tick;
    std::string trustSent;
  };
  for (const Case& c : std::vector<Case>{{false, false, "false"}, {true, false, "false"}, {true, true, "true"}}) {
    SCOPED_TRACE(::testing::Message() << c.trustedDevices << c.tick);
    fake::reset();
    fake::scriptSync("wire_session_get_enable_trusted_devices", fake::syncBool(c.trustedDevices));
    prompts.enter2FaDialog(kSession, dialogs());
    CustomAlertDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    auto* trust = dialog->findChild<QCheckBox*>("trust");
    ASSERT_EQ(trust != nullptr, c.trustedDevices);
    auto* code = dialog->findChild<Dialog2FaField*>("code");
    auto* ok = dialog->findChild<QPushButton*>("OK");
    EXPECT_FALSE(ok->isEnabled());
    code->lineEdit()->setText("12345");
    key(dialog, Qt::Key_Return);
    fake::settle();
    EXPECT_TRUE(argsOf("wire_session_send2fa").empty());
    EXPECT_FALSE(ok->isEnabled());
    code->lineEdit()->setText("123456");
    EXPECT_TRUE(ok->isEnabled());
    if (c.tick) trust->setChecked(true);
    ok->click();
    fake::settle();
    EXPECT_EQ(argsOf("wire_session_send2fa"),
              (std::vector<std::vector<std::string>>{{kSession.toStdString(), "123456", c.trustSent}}));
    EXPECT_EQ(loadingText(), "Logging in...");
    dialogs().dismissAll();
  }
}

TEST_F(SessionPromptsTest, RetryAfterAWrongPasswordAsksTheCoreForRememberAgain) {
  fake::scriptReplies("wire_session_get_remember", {fake::ok({true})});
  prompts.wrongPasswordDialog(kSession, dialogs(), "re-input-password", "Password Error", "Wrong Password");
  CustomAlertDialog* wrong = shown();
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(bodyText(wrong), "Wrong Password");
  EXPECT_EQ(buttons(wrong), (QStringList{"Cancel", "Retry"}));
  EXPECT_TRUE(argsOf("wire_session_get_remember").empty());
  key(wrong, Qt::Key_Return);
  CustomAlertDialog* form = shown();
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->findChild<PasswordView*>("password"), nullptr);
  EXPECT_TRUE(form->findChild<QCheckBox*>("remember")->isChecked());
  EXPECT_EQ(argsOf("wire_session_get_remember").size(), 1u);
  EXPECT_EQ(dialogs().count(), 1u);
  EXPECT_FALSE(connectionClosed());
}

TEST_F(SessionPromptsTest, BlockedNoticeSeparatesItsTipAndStaysAwayWhileElevating) {
  struct Case {
    const char* type;
    QString gap;
  };
  for (const Case& c : std::vector<Case>{{"on-uac", "\n"}, {"on-foreground-elevated", "\n\n"}}) {
    SCOPED_TRACE(c.type);
    prompts.showOnBlockDialog(kSession, c.type, "Prompt", "blocked_text", dialogs());
    CustomAlertDialog* notice = shown();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(dialogs().existing(kSession + "-" + c.type));
    EXPECT_EQ(bodyText(notice), "blocked_text" + c.gap + "request_elevation_tip");
    EXPECT_EQ(buttons(notice), (QStringList{"Wait", "Request Elevation"}));
    key(notice, Qt::Key_Escape);
    fake::settle();
    EXPECT_EQ(dialogs().count(), 0u);
  }
  for (const QString& open : {QString("request"), QString("wait")}) {
    SCOPED_TRACE(open.toStdString());
    if (open == "request") showRequestElevationDialog(window, kSession, dialogs());
    else prompts.showWaitUacDialog(kSession, dialogs(), "wait-uac");
    fake::settle();
    prompts.showOnBlockDialog(kSession, "on-uac", "Prompt", "blocked_text", dialogs());
    EXPECT_EQ(dialogs().count(), 1u);
    EXPECT_FALSE(dialogs().existing(kSession + "-on-uac"));
    dialogs().dismissAll();
  }
}

TEST_F(SessionPromptsTest, RequestElevationSendsTheAccountAsTypedOrAsksDirectly) {
  struct Case {
    const char* what;
    bool logon;
    QString username;
    QString password;
    bool switchBack;
    QString usernameError;
    QString passwordError;
    std::vector<std::vector<std::string>> withLogon;
    size_t direct;
  };
  const std::string s = kSession.toStdString();
  const std::vector<Case> cases = {
      {"ask the remote user", false, {}, {}, false, {}, {}, {}, 1},
      {"account as typed", true, "  ", " pw ", false, {}, {}, {{s, "  ", " pw "}}, 0},
      {"empty username", true, "", "pw", false, "Empty Username", {}, {}, 0},
      {"empty password", true, "admin", "", false, {}, "Empty Password", {}, 0},
      {"switched back", true, "admin", "pw", true, {}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    prompts.showOnBlockDialog(kSession, "on-uac", "Prompt", "blocked", dialogs());
    CustomAlertDialog* notice = shown();
    ASSERT_NE(notice, nullptr);
    key(notice, Qt::Key_Return);  // "Request Elevation"
    CustomAlertDialog* request = shown();
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(dialogs().existing(kSession + "-request-elevation"));
    QWidget* account = request->findChild<QWidget*>("account");
    EXPECT_TRUE(account->isHidden());
    if (c.logon) {
      request->findChild<QRadioButton*>("logon")->click();
      EXPECT_FALSE(account->isHidden());
      request->findChild<DialogTextField*>("username")->setText(c.username);
      request->findChild<PasswordView*>("password")->lineEdit()->setText(c.password);
    }
    if (c.switchBack) {
      request->findChild<QRadioButton*>("direct")->click();
      EXPECT_TRUE(account->isHidden());
    }
    request->findChild<QPushButton*>("OK")->click();
    fake::settle();
    EXPECT_EQ(argsOf("wire_session_elevate_with_logon"), c.withLogon);
    EXPECT_EQ(argsOf("wire_session_elevate_direct").size(), c.direct);
    const bool sent = c.direct || !c.withLogon.empty();
    if (sent) {
      CustomAlertDialog* wait = shown();
      ASSERT_NE(wait, nullptr);
      EXPECT_TRUE(dialogs().existing(kSession + "-wait-uac"));
      EXPECT_EQ(bodyText(wait), "wait_accept_uac_tip");
      key(wait, Qt::Key_Escape);
      key(wait, Qt::Key_Return);
      EXPECT_EQ(dialogs().count(), 1u);  // neither key answers the wait
      wait->findChild<QPushButton*>("OK")->click();
      fake::settle();
      EXPECT_EQ(dialogs().count(), 0u);
    } else {
      EXPECT_EQ(shown(), request);
      EXPECT_EQ(request->findChild<DialogTextField*>("username")->errorText().value_or(""), c.usernameError);
      EXPECT_EQ(request->findChild<PasswordView*>("password")->field()->errorText().value_or(""), c.passwordError);
      dialogs().dismissAll();
    }
  }
}

TEST_F(SessionPromptsTest, ElevationErrorOffersRetryUnlessThereIsNoPermission) {
  struct Case {
    QString text;
    QStringList buttons;
  };
  for (const Case& c : std::vector<Case>{{"No permission", {"Cancel"}}, {"Failed", {"Cancel", "Retry"}}}) {
    SCOPED_TRACE(c.text.toStdString());
    // An error keeps what is open.
    dialogs().showLoading("Other");
    prompts.showElevationError(kSession, "elevation-error", "Elevation Error", c.text, dialogs());
    fake::settle();
    EXPECT_EQ(dialogs().count(), 2u);
    EXPECT_TRUE(dialogs().existing(kSession + "-elevation-error"));
    CustomAlertDialog* error = shown();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(buttons(error), c.buttons);
    key(error, Qt::Key_Return);
    fake::settle();
    if (c.buttons.contains("Retry")) {
      EXPECT_TRUE(dialogs().existing(kSession + "-request-elevation"));
      EXPECT_FALSE(dialogs().existing(kSession + "-elevation-error"));
    } else {
      EXPECT_TRUE(dialogs().existing(kSession + "-elevation-error"));
      key(error, Qt::Key_Escape);
      fake::settle();
      EXPECT_FALSE(dialogs().existing(kSession + "-elevation-error"));
    }
    dialogs().dismissAll();
  }
}

TEST_F(SessionPromptsTest, UnsupportedRedirectClosesThePeersConnection) {
  tabs->add({.key = "other", .label = "other"});  // selected; the peer's tab is not
  prompts.qvShowSessionRedirectUnsupported(dialogs(), "987654321", kPeer);
  CustomAlertDialog* notice = shown();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->layoutDirection(), Qt::RightToLeft);
  EXPECT_TRUE(notice->findChild<QLabel*>("redirectNotice")->text().contains("987654321"));
  notice->findChild<QPushButton*>("closeConnection")->click();
  fake::settle();
  // The id comes from the peer: markup in it shows as it is.
  prompts.qvShowSessionRedirectUnsupported(dialogs(), "<img src=\"x.png\"><b>9</b>", kPeer);
  notice = shown();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(testkit::markupRenderedUnder(notice, "<b>").join("\n").toStdString(), "");
  notice->findChild<QPushButton*>("closeConnection")->click();
  fake::settle();
  ASSERT_EQ(tabs->length(), 1);
  EXPECT_EQ(tabs->tabs().front().key, "other");
  EXPECT_EQ(dialogs().count(), 0u);
}

TEST_F(SessionPromptsTest, TheNoteFollowsTheAuditRulesOrTheGivenHooks) {
  // "allow-ask-for-note" is off on the stand-in core.
  EXPECT_FALSE(prompts.allowAskForNoteAtEndOfConnection(kSession, true));
  EXPECT_FALSE(fake::waitFor(prompts.showConnEndAuditDialogCloseCanceled(kSession, "error", "Connection Error", "x")));
  int asked = 0;
  DialogSessionPrompts hooked(window, kPeer, {[](const QString&, bool closing) { return closing; },
                                              [&asked](QString, QString, QString, QString) -> QCoro::Task<bool> {
                                                ++asked;
                                                co_return true;
                                              }});
  EXPECT_TRUE(hooked.allowAskForNoteAtEndOfConnection(kSession, true));
  EXPECT_FALSE(hooked.allowAskForNoteAtEndOfConnection(kSession, false));
  EXPECT_TRUE(fake::waitFor(hooked.showConnEndAuditDialogCloseCanceled(kSession, "error", "Connection Error", "x")));
  EXPECT_EQ(asked, 1);
}

TEST_F(SessionPromptsTest, EveryControlOfThePromptsHasAName) {
  fake::scriptSync("wire_session_get_enable_trusted_devices", fake::syncBool(true));
  const std::vector<std::pair<const char*, std::function<void()>>> opens = {
      {"OS account and password", [&] { prompts.enterUserLoginAndPasswordDialog(kSession, dialogs()); }},
      {"two-factor", [&] { prompts.enter2FaDialog(kSession, dialogs()); }},
      {"wrong password", [&] { prompts.wrongPasswordDialog(kSession, dialogs(), "re-input-password", "E", "x"); }},
      {"request elevation", [&] { showRequestElevationDialog(window, kSession, dialogs()); }},
      {"elevation error", [&] { prompts.showElevationError(kSession, "elevation-error", "E", "Failed", dialogs()); }},
      {"blocked", [&] { prompts.showOnBlockDialog(kSession, "on-uac", "P", "x", dialogs()); }},
      {"redirect", [&] { prompts.qvShowSessionRedirectUnsupported(dialogs(), "987654321", kPeer); }},
  };
  for (const auto& [what, open] : opens) {
    SCOPED_TRACE(what);
    open();
    CustomAlertDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    // The account fields of the elevation request are walked too.
    if (auto* logon = dialog->findChild<QRadioButton*>("logon")) logon->click();
    EXPECT_EQ(testkit::unnamedInteractiveWidgets(dialog), QStringList{});
    dialogs().dismissAll();
  }
}

class SessionPromptsScreenshotTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string(GetParam())}, {true}}));
    fake::scriptSync("wire_session_get_enable_trusted_devices", fake::syncBool(true));
    ASSERT_TRUE(window.createBridge());
    overlay.resize(640, 480);
    MyTheme::of(window).setWindowWidget(&overlay);
    overlay.show();
    OverlayDialogManager::of(window).setOverlayState(&overlay);
  }
  void TearDown() override {
    OverlayDialogManager::of(window).dismissAll();
    fake::settle();
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
};

TEST_P(SessionPromptsScreenshotTest, PasswordAndTwoFactorDialogs) {
  const bool dark = std::string(GetParam()) == "dark";
  const AppTheme& theme = MyTheme::of(window).theme();
  EXPECT_EQ(theme.dark, dark);
  for (const char* which : {"password", "2fa"}) {
    SCOPED_TRACE(which);
    if (std::string(which) == "password")
      enterPasswordDialog(window, kSession, kPeer, OverlayDialogManager::of(window));
    else
      enter2FaDialog(window, kSession, kPeer, OverlayDialogManager::of(window));
    fake::settle();
    QList<CustomAlertDialog*> open = overlay.findChildren<CustomAlertDialog*>();
    ASSERT_EQ(open.size(), 1);
    if (auto* field = open.front()->findChild<QLineEdit*>()) field->setText(std::string(which) == "2fa" ? "123" : "x");
    QApplication::processEvents();
    const QImage image =
        testkit::saveScreenshot(overlay, QString("session_prompt_%1_%2").arg(which, GetParam()));
    ASSERT_FALSE(image.isNull());
    // The card is drawn in the theme: light on the light theme, dark on the dark one.
    const QPoint inside = open.front()->mapTo(&overlay, QPoint(8, open.front()->height() / 2));
    EXPECT_EQ(image.pixelColor(inside).lightness() < 128, dark);
    OverlayDialogManager::of(window).dismissAll();
    fake::settle();
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, SessionPromptsScreenshotTest, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace vantor::ui
