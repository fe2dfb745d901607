// test-label: ui
// The home page on the stand-in core: which help card shows, the client kinds, the password
// board by approve mode, double-click copies, the one-second refresh of the shared
// "stop-service" flag and the permissions, the incoming-only window size, and screenshots.
#include "ui/desktop/pages/desktop_home_page.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/accessible_names.h"
#include "ui/common/widgets/animated_rotation_widget.h"
#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"
#include "ui/desktop/widgets/small_buttons.h"
#include "ui/main/ui_shell.h"
#include "ui/models/server_model.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(HelpCardOrderTest, TheFirstCardThatAppliesWins) {
  struct Case {
    const char* name;
    HelpCardState state;
    HelpCard card;
  };
  HelpCardState missing;
  missing.screenRecording = missing.processTrusted = missing.inputMonitoring = false;
  missing.installed = true;
  missing.daemonInstalled = false;
  auto with = [](HelpCardState state, auto change) {
    change(state);
    return state;
  };
  const std::vector<Case> cases{
      {"all fine", {}, HelpCard::kNone},
      {"error wins over everything", with(missing, [](auto& s) { s.error = "boom"; }), HelpCard::kError},
      {"screen recording first", missing, HelpCard::kScreenRecording},
      {"then accessibility", with(missing, [](auto& s) { s.screenRecording = true; }), HelpCard::kAccessibility},
      {"then input monitoring", with(missing, [](auto& s) { s.screenRecording = s.processTrusted = true; }),
       HelpCard::kInputMonitoring},
      {"outgoing-only still asks for input monitoring", with(missing, [](auto& s) { s.outgoingOnly = true; }),
       HelpCard::kInputMonitoring},
      {"then the daemon", with(missing, [](auto& s) { s.screenRecording = s.processTrusted = s.inputMonitoring = true; }),
       HelpCard::kInstallDaemon},
      {"no daemon card while the service is stopped",
       with(missing, [](auto& s) { s.screenRecording = s.processTrusted = s.inputMonitoring = s.serviceStopped = true; }),
       HelpCard::kNone},
      {"no daemon card when not installed",
       with(missing, [](auto& s) { s.screenRecording = s.processTrusted = s.inputMonitoring = true; s.installed = false; }),
       HelpCard::kNone},
      {"no daemon card outgoing-only",
       with(missing, [](auto& s) { s.inputMonitoring = true; s.outgoingOnly = true; }), HelpCard::kNone},
      {"incoming-only quits when nothing else", with({}, [](auto& s) { s.incomingOnly = true; }), HelpCard::kQuit},
      {"incoming-only card before quit", with(missing, [](auto& s) { s.incomingOnly = true; }),
       HelpCard::kScreenRecording},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseHelpCard(c.state), c.card) << c.name;
}

class HomePageTest : public testkit::WindowOnFakeCore {
 protected:
  void SetUp() override {
    WindowOnFakeCore::SetUp();
    grant(true);
  }
  void TearDown() override {
    page.reset();
    WindowOnFakeCore::TearDown();
  }
  // Every permission granted (or not); the program installed with its daemon.
  static void grant(bool granted) {
    for (const char* check : {"wire_main_is_can_screen_recording", "wire_main_is_process_trusted",
                              "wire_main_is_can_input_monitoring"}) {
      fake::scriptSyncFor(check, {"false"}, fake::syncBool(granted));
    }
    fake::scriptSync("wire_main_is_installed", fake::syncBool(true));
    fake::scriptSyncFor("wire_main_is_installed_daemon", {"false"}, fake::syncBool(true));
  }
  void open() {
    hooks.resizeWindow = [this](QSize size) { sizes.push_back(size); };
    hooks.isInHomePage = [] { return true; };
    hooks.quit = [this] { ++quits; };
    page = std::make_unique<DesktopHomePage>(context, hooks);
    page->resize(800, 600);
    settle();
  }
  template <class T = QWidget>
  T* find(const char* name) const {
    return page->leftPane() ? page->leftPane()->findChild<T*>(name) : nullptr;
  }
  QStringList cardKeys() const {
    QStringList keys;
    for (QWidget* card : page->leftPane()->findChildren<QWidget*>("helpCard")) {
      keys << card->property("textKey").toString() + (card->property("empty").toBool() ? " (empty)" : "");
    }
    if (find("quit")) keys << "Quit";
    return keys;
  }
  static void doubleClick(QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
  }
  static void press(QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
  }
  void passwordState(const std::string& mode, const std::string& method) {
    fake::scriptReplies("wire_main_get_temporary_password", {fake::ok({std::string("abc123")})});
    fake::scriptRepliesFor("wire_main_get_option", {"approve-mode"}, {fake::ok({mode})});
    fake::scriptRepliesFor("wire_main_get_option", {"verification-method"}, {fake::ok({method})});
    fake::waitFor(ServerModel::of(context).updatePasswordModel());
    settle();
  }

  DesktopHomePage::Hooks hooks;
  std::unique_ptr<DesktopHomePage> page;
  std::vector<QSize> sizes;
  int quits = 0;
};

TEST_F(HomePageTest, TheCardsFollowTheCoresChecksInTheirOrder) {
  grant(false);
  fake::scriptSyncFor("wire_main_is_installed_daemon", {"false"}, fake::syncBool(false));
  open();
  EXPECT_EQ(cardKeys(), QStringList{"config_screen"});
  QWidget* card = find("helpCard");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->findChild<QLabel*>("helpCardTitle")->text(), "Permissions");
  EXPECT_EQ(card->findChild<QPushButton*>("helpCardButton")->text(), "Configure");

  // Configure asks with the prompt, then the refresh watches until the permission comes.
  card->findChild<QPushButton*>("helpCardButton")->click();
  EXPECT_EQ(fake::callsOf("wire_main_is_can_screen_recording").back().args, std::vector<std::string>{"true"});
  fake::scriptSyncFor("wire_main_is_can_screen_recording", {"false"}, fake::syncBool(true));
  clock.advance(DesktopHomePage::kRefreshPeriod);
  settle();
  EXPECT_EQ(cardKeys(), QStringList{"config_acc"}) << "the next card shows without a restart";
  fake::scriptSyncFor("wire_main_is_process_trusted", {"false"}, fake::syncBool(true));
  fake::scriptSyncFor("wire_main_is_can_input_monitoring", {"false"}, fake::syncBool(true));
  page->rebuild();
  settle();
  EXPECT_EQ(cardKeys(), QStringList{"install_daemon_tip"});
  find("helpCard")->findChild<QPushButton*>("helpCardButton")->click();
  EXPECT_EQ(fake::callsOf("wire_main_is_installed_daemon").back().args, std::vector<std::string>{"true"});

  // The core's last error hides every permission card.
  grant(false);
  fake::scriptReplies("wire_main_get_error", {fake::ok({std::string("Network error")})});
  clock.advance(DesktopHomePage::kRefreshPeriod);
  settle();
  EXPECT_EQ(page->systemError(), "Network error");
  EXPECT_EQ(cardKeys(), QStringList{"Network error"});
  EXPECT_FALSE(find("helpCard")->findChild<QPushButton*>("helpCardButton"));
}

TEST_F(HomePageTest, HiddenHelpCardsStillShowTheDaemonCard) {
  fake::scriptSyncFor("wire_main_get_buildin_option", {"hide-help-cards"}, fake::syncText("Y"));
  fake::scriptSyncFor("wire_main_is_can_screen_recording", {"false"}, fake::syncBool(false));
  open();
  EXPECT_EQ(cardKeys(), QStringList{"config_screen (empty)"});
  EXPECT_FALSE(find("helpCard")->isVisibleTo(page.get()));
  grant(true);
  fake::scriptSyncFor("wire_main_is_installed_daemon", {"false"}, fake::syncBool(false));
  page->rebuild();
  settle();
  EXPECT_EQ(cardKeys(), QStringList{"install_daemon_tip"});
}

TEST_F(HomePageTest, EachClientKindShowsItsPane) {
  struct Case {
    const char* name;
    bool outgoingOnly, incomingOnly;
    int width;
    bool boards, connectionPage, gear;
    QString tip;
    QStringList cards;
  };
  for (const Case& c : {Case{"both ways", false, false, 200, true, true, false, "desk_tip", {}},
                        Case{"outgoing-only", true, false, 200, false, true, false, "outgoing_only_desk_tip",
                             {"config_input"}},
                        Case{"incoming-only", false, true, 280, true, false, true, "desk_tip", {"Quit"}}}) {
    SCOPED_TRACE(c.name);
    page.reset();
    fake::scriptSync("wire_is_outgoing_only", fake::syncBool(c.outgoingOnly));
    fake::scriptSync("wire_is_incoming_only", fake::syncBool(c.incomingOnly));
    // Only input monitoring is missing in the outgoing-only case: its card shows for every kind.
    fake::scriptSyncFor("wire_main_is_can_input_monitoring", {"false"}, fake::syncBool(!c.outgoingOnly));
    open();
    EXPECT_EQ(page->findChild<QWidget*>("leftPaneBox")->width(), c.width);
    EXPECT_EQ(find("idBoard") != nullptr, c.boards);
    EXPECT_EQ(find("passwordBoard") != nullptr, c.boards);
    EXPECT_EQ(find("yourDesktop") != nullptr, !c.outgoingOnly);
    EXPECT_EQ(find<QLabel>("deskTip")->text(), c.tip);
    EXPECT_EQ(page->findChild<QWidget*>("connectionPage") != nullptr, c.connectionPage);
    EXPECT_EQ(page->findChild<QWidget*>("incomingSettings") != nullptr, c.gear);
    EXPECT_EQ(cardKeys(), c.cards);
    if (c.incomingOnly) {
      find<QPushButton>("quit")->click();
      EXPECT_EQ(quits, 1);
    }
  }
}

TEST_F(HomePageTest, TheIncomingOnlyWindowFollowsItsPaneWhenACardComes) {
  fake::scriptSync("wire_is_incoming_only", fake::syncBool(true));
  open();
  clock.advance(DesktopHomePage::kWindowSizeDelay);
  settle();
  ASSERT_FALSE(sizes.empty());
  const QSize before = sizes.back();
  EXPECT_EQ(before, page->rememberedHomeSize() + QSize(2, 38));
  fake::scriptSyncFor("wire_main_is_can_screen_recording", {"false"}, fake::syncBool(false));
  page->rebuild();
  settle();
  EXPECT_EQ(sizes.back(), before) << "the new size waits 300 ms";
  clock.advance(DesktopHomePage::kWindowSizeDelay);
  settle();
  EXPECT_GT(sizes.back().height(), before.height());
  EXPECT_EQ(sizes.back().width(), before.width());
}

TEST_F(HomePageTest, ThePasswordBoardFollowsTheApproveModeAndCopiesOnlyWhatMayShow) {
  fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("123456789")})});
  open();
  auto* id = find<QLineEdit>("serverId");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), "123 456 789");
  QGuiApplication::clipboard()->setText("before");
  doubleClick(id);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "123 456 789") << "copied as shown, with its spaces";

  passwordState("password", "use-both-passwords");
  auto* password = find<QLineEdit>("temporaryPassword");
  ASSERT_TRUE(password);
  EXPECT_EQ(password->text(), "abc123");
  ASSERT_TRUE(find("refreshPassword"));
  press(find("refreshPassword"));
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_update_temporary_password").size(), 1u);
  doubleClick(password);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc123");

  for (const auto& [mode, method] : {std::pair<std::string, std::string>{"click", "use-both-passwords"},
                                     {"password", "use-permanent-password"}}) {
    SCOPED_TRACE(mode + " " + method);
    passwordState(mode, method);
    password = find<QLineEdit>("temporaryPassword");
    EXPECT_EQ(password->text(), "-");
    EXPECT_FALSE(find("refreshPassword"));
    QGuiApplication::clipboard()->setText("before");
    doubleClick(password);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "nothing copied";
    EXPECT_TRUE(find("changePassword"));
  }

  page.reset();
  fake::scriptSync("wire_is_disable_settings", fake::syncBool(true));
  open();
  EXPECT_FALSE(find("changePassword"));
}

TEST_F(HomePageTest, TheRefreshButtonTurnsOnceForEachPress) {
  open();
  passwordState("password", "use-both-passwords");
  QPointer<AnimatedRotationWidget> refresh = find<AnimatedRotationWidget>("refreshPassword");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->toolTip(), "Refresh Password");
  EXPECT_EQ(refresh->angle(), 0);
  press(refresh);
  EXPECT_EQ(fake::callsOf("wire_main_update_temporary_password").size(), 1u);
  clock.advance(AnimatedRotationWidget::kTurnTime / 2);
  EXPECT_DOUBLE_EQ(refresh->angle(), 180);
  clock.advance(AnimatedRotationWidget::kTurnTime / 2);
  EXPECT_DOUBLE_EQ(refresh->angle(), 360);
  clock.advance(AnimatedRotationWidget::kTurnTime);
  EXPECT_DOUBLE_EQ(refresh->angle(), 360) << "one turn, then it rests";
  press(refresh);
  clock.advance(AnimatedRotationWidget::kTurnTime);
  EXPECT_DOUBLE_EQ(refresh->angle(), 720);
  EXPECT_EQ(fake::callsOf("wire_main_update_temporary_password").size(), 2u);
}

TEST_F(HomePageTest, TheOneTimePasswordLabelShrinksItsTextToFitDownToTwelvePixels) {
  const std::string locale = QLocale::system().name().toStdString();
  const QString longText = "Mot de passe à usage unique, valable pour une seule connexion";
  fake::scriptSyncFor("wire_translate", {"One-time Password", locale},
                      fake::list({{longText.toStdString()}, {true}}));
  open();
  // A theme's text size above the smallest one.
  page->setStyleSheet("QWidget { font-size: 20px; }");
  page->show();
  settle();
  auto* label = find<FittingLabel>("oneTimePasswordLabel");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), longText) << "whole, for screen readers";
  QFont at12 = label->font();
  at12.setPixelSize(12);
  const int widthAt12 = QFontMetrics(at12).horizontalAdvance(longText);
  struct Case {
    const char* name;
    int width;
    int smallest, largest;  // the pixel sizes the text may take
    bool whole;
  };
  for (const Case& c : {Case{"room enough", 2000, 20, 20, true}, Case{"a little short", widthAt12 * 4 / 3, 13, 19, true},
                        Case{"far too short", 160, 12, 12, false}, Case{"room again", 2000, 20, 20, true}}) {
    SCOPED_TRACE(c.name);
    label->resize(c.width, label->height());
    EXPECT_GE(label->fontPixelSize(), c.smallest);
    EXPECT_LE(label->fontPixelSize(), c.largest);
    EXPECT_EQ(label->shownText() == longText, c.whole);
    if (!c.whole) { EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << "the rest is cut"; }
    QFont shown = label->font();
    shown.setPixelSize(label->fontPixelSize());
    EXPECT_LE(QFontMetrics(shown).horizontalAdvance(label->shownText()), label->contentsRect().width());
  }
}

TEST_F(HomePageTest, AChangedSoftwareUpdateAddressDrawsTheHelpCardsAgain) {
  auto state = std::make_shared<StateGlobal>(0, nullptr, nullptr);
  context.registry().put<StateGlobal>(state);
  open();
  QPointer<QWidget> before = page->leftPane();
  ASSERT_TRUE(before);
  ASSERT_TRUE(find("helpCards"));
  state->softwareUpdateUrl().set("https://example.invalid/update");
  EXPECT_EQ(page->leftPane(), before.data()) << "at the loop's next turn";
  settle();
  EXPECT_TRUE(before.isNull());
  ASSERT_TRUE(page->leftPane());
  EXPECT_TRUE(find("helpCards"));
  QPointer<QWidget> again = page->leftPane();
  state->softwareUpdateUrl().set("https://example.invalid/update");
  settle();
  EXPECT_EQ(page->leftPane(), again.data()) << "the same address changes nothing";
  page.reset();
  state->softwareUpdateUrl().set("https://example.invalid/other");
  settle();
}

TEST_F(HomePageTest, TheRefreshSharesTheServiceFlagAndEndsWithThePage) {
  open();
  std::shared_ptr<ServiceStopped> shared = context.registry().find<ServiceStopped>("stop-service");
  ASSERT_TRUE(shared);
  EXPECT_EQ(ServiceStopped::of(context), shared) << "the General tab reads the page's flag";
  EXPECT_FALSE(shared->stopped.value());
  const size_t idFetches = fake::callsOf("wire_main_get_my_id").size();
  EXPECT_GE(idFetches, 1u) << "first run at once";

  fake::scriptSyncFor("wire_main_get_option_sync", {"stop-service"}, fake::syncText("Y"));
  clock.advance(Millis{999});
  settle();
  EXPECT_FALSE(page->serviceStopped()) << "not before the second";
  clock.advance(Millis{1});
  settle();
  EXPECT_TRUE(page->serviceStopped());
  EXPECT_TRUE(shared->stopped.value());
  EXPECT_GT(fake::callsOf("wire_main_get_my_id").size(), idFetches);
  EXPECT_EQ(find<QLineEdit>("temporaryPassword") != nullptr, true);

  page.reset();
  EXPECT_FALSE(context.registry().contains<ServiceStopped>("stop-service"));
  const size_t fetches = fake::callsOf("wire_main_get_my_id").size();
  clock.advance(Millis{3000});
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_get_my_id").size(), fetches) << "the refresh ends with the page";
}

TEST_F(HomePageTest, EveryControlHasANameAndTheDefaultRightSideConnects) {
  nameIconOnlyButtons(*qApp);
  grant(false);
  open();
  page->show();
  settle();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
  QStringList requested;
  QObject::connect(page.get(), &DesktopHomePage::connectRequested, [&](const QString& id) { requested << id; });
  ASSERT_TRUE(page->idField());
  page->idField()->setText("123 456 789");
  emit page->idField()->returnPressed();
  EXPECT_EQ(requested, QStringList{"123 456 789"});
  EXPECT_EQ(context.registry().find<IDTextEditingController>()->text(), "123 456 789");
}

TEST(HomePageScreenshotTest, BothThemesAndEachClientKind) {
  testkit::qt_application();
  struct Case {
    const char* name;
    const char* theme;
    bool incomingOnly, outgoingOnly;
  };
  for (const Case& c : {Case{"home_light", "light", false, false}, Case{"home_dark", "dark", false, false},
                        Case{"home_incoming_only", "light", true, false},
                        Case{"home_outgoing_only", "light", false, true}}) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::syncText(c.theme));
    fake::scriptSync("wire_is_incoming_only", fake::syncBool(c.incomingOnly));
    fake::scriptSync("wire_is_outgoing_only", fake::syncBool(c.outgoingOnly));
    for (const char* check : {"wire_main_is_can_screen_recording", "wire_main_is_process_trusted"}) {
      fake::scriptSyncFor(check, {"false"}, fake::syncBool(true));
    }
    fake::scriptSyncFor("wire_main_is_can_input_monitoring", {"false"}, fake::syncBool(!c.outgoingOnly));
    fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("123456789")})});
    fake::scriptReplies("wire_main_get_temporary_password", {fake::ok({std::string("k3x9pq")})});
    testkit::FakeShellHost fakes;
    UiShell& shell = fakes.shell();
    fake::waitFor(shell.start({}));
    if (!c.incomingOnly) shell.frame(0)->resize(900, 600);
    auto* home = shell.frame(0)->findChild<DesktopHomePage*>();
    ASSERT_TRUE(home);
    ASSERT_TRUE(testkit::waitUntil([&] {
      auto* id = home->leftPane() ? home->leftPane()->findChild<QLineEdit*>("serverId") : nullptr;
      auto* password = home->leftPane() ? home->leftPane()->findChild<QLineEdit*>("temporaryPassword") : nullptr;
      return c.outgoingOnly || (id && id->text() == "123 456 789" && password && password->text() == "k3x9pq");
    }));
    if (c.incomingOnly) {
      // The window takes the pane's size (plus its frame) a moment after the pane changed.
      EXPECT_TRUE(testkit::waitUntil([&] { return shell.frame(0)->width() == 280 + 2; }))
          << shell.frame(0)->width();
    }
    const QImage image = testkit::saveScreenshot(*shell.frame(0), c.name);
    ASSERT_FALSE(image.isNull());
    const QPoint inPane = home->leftPane()->mapTo(shell.frame(0), QPoint(4, home->leftPane()->height() - 4));
    EXPECT_EQ(image.pixelColor(inPane).lightnessF() > 0.5, std::string(c.theme) == "light");
  }
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

TEST(HomePageInShellTest, TheBoardsButtonsOpenTheSettingsAtTheirPage) {
  testkit::qt_application();
  fake::reset();
  fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::syncText("light"));
  testkit::FakeShellHost fakes;
  UiShell& shell = fakes.shell();
  fake::waitFor(shell.start({}));
  auto* home = shell.frame(0)->findChild<DesktopHomePage*>();
  ASSERT_TRUE(home);
  struct Case {
    const char* button;
    SettingsTabKey page;
  };
  for (const Case& c : {Case{"idSettings", SettingsTabKey::kGeneral}, Case{"changePassword", SettingsTabKey::kSafety}}) {
    SCOPED_TRACE(c.button);
    auto* button = home->leftPane()->findChild<QToolButton*>(c.button);
    ASSERT_TRUE(button);
    button->click();
    DesktopSettingPage* settings = nullptr;
    ASSERT_TRUE(testkit::waitUntil([&] {
      settings = shell.frame(0)->findChild<DesktopSettingPage*>();
      return settings && settings->isVisible() && settings->selectedTab() == c.page;
    }));
  }
}

}  // namespace
}  // namespace vantor::ui
