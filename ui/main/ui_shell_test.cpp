// test-label: ui
// The entry per window kind on the stand-in core, offscreen: the main window's tab page with its
// home tab and handlers, connecting from it, links, titles and language changes, a remote
// sub-window's stream, argument and theme handler, a bad kind closed, the connection manager
// hidden by "hide_cm" and shown later at its corner, the install page.
#include "ui/main/ui_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_cm_client.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/update_check.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"
#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/desktop/pages/install_page/install_page.h"
#include "ui/desktop/pages/port_forward_tab_page/port_forward_tab_page.h"
#include "ui/desktop/pages/server_page.h"
#include "ui/desktop/pages/desktop_home_page.h"
#include "ui/desktop/pages/stand_in_pages.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/server_model.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

const QColor kDarkWindow = QColor::fromRgba(0xFF18191E);

using testkit::FakeShellHost;
using testkit::waitUntil;

class UiShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string("light")}, {true}}));
  }
  void TearDown() override { fake::settle(); }
  void postEvent(const std::string& appType, const std::string& json) { testkit::postGlobalEvent(appType, json); }
};

DesktopHomePage* homeOf(UiShell& shell) {
  std::shared_ptr<DesktopTabController> tabs = shell.window(0)->registry().find<DesktopTabController>();
  return tabs ? qobject_cast<DesktopHomePage*>(tabs->pageByKey("Home")) : nullptr;
}

TEST_F(UiShellTest, MainWindowShowsTheTabPageWithoutThemeHandlers) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_NE(shell->window(0), nullptr);
  EXPECT_EQ(shell->window(0)->launch().desktopType, DesktopType::kMain);
  EXPECT_NE(dynamic_cast<DesktopTabPage*>(shell->page(0)), nullptr);
  std::shared_ptr<DesktopTabController> tabs = shell->window(0)->registry().find<DesktopTabController>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->length(), 1);
  EXPECT_NE(homeOf(*shell), nullptr);
  ASSERT_NE(shell->manager(0), nullptr);
  EXPECT_EQ(shell->manager(0)->activeWindows(), (std::set<int64_t>{0}));
  EXPECT_TRUE(DesktopTabPage::isInHomePage(*shell->window(0)));
  DesktopTabPage::onAddSetting(*shell->window(0), "network");
  EXPECT_FALSE(DesktopTabPage::isInHomePage(*shell->window(0)));
  EXPECT_NE(qobject_cast<DesktopSettingPage*>(tabs->pageByKey("Settings")), nullptr);
  EXPECT_EQ(qobject_cast<DesktopSettingPage*>(tabs->pageByKey("Settings"))->initialPage(), SettingsTabKey::kNetwork);
  EXPECT_TRUE(shell->frame(0)->isVisible());
  EXPECT_FALSE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "theme"}, {"dark", "dark"}})));
  EXPECT_FALSE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "language"}})));
  EXPECT_EQ(fake::callsOf("wire_main_check_connect_status").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_start_service").size(), 1u);
  // The host is told the stored theme.
  ASSERT_EQ(fakes.host(0)->callsOf("setWindowTheme").size(), 1u);
  EXPECT_EQ(fakes.host(0)->calls[0].arguments, QVariant(QVariantMap{{"themeName", "light"}}));
}

// The core's answers for a connection to 123456789 from the main window.
void scriptConnecting() {
  fake::scriptSync("wire_main_get_app_name_sync", fake::list({{std::string("Vantor")}, {true}}));
  fake::scriptSync("wire_main_uri_prefix_sync", fake::list({{std::string("vantor://")}, {true}}));
  fake::scriptRepliesFor("wire_main_handle_relay_id", {"123456789"}, {fake::ok({std::string("123456789")})});
}

TEST_F(UiShellTest, EnterInTheHomePagesIdFieldConnectsToThePlainId) {
  scriptConnecting();
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  DesktopHomePage* home = homeOf(*shell);
  ASSERT_NE(home, nullptr);
  home->idField()->setText("123 456 789");
  std::shared_ptr<IDTextEditingController> field = shell->window(0)->registry().find<IDTextEditingController>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "123 456 789");
  EXPECT_EQ(field->id(), "123456789");
  emit home->idField()->returnPressed();
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
  EXPECT_EQ(shell->window(1)->arguments().value("id").toString(), "123456789");
}

// Every session window's tab shows the peer's label (its alias and stored host name), and
// selecting the tab titles the window with that label, never with the bare peer ID.
TEST_F(UiShellTest, SessionTabsAndTheirWindowsTitlesShowThePeersLabel) {
  scriptConnecting();
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"123456789", "alias"}, fake::syncText("Ann"));
  fake::scriptSync("wire_main_get_peer_sync", fake::list({{std::string(R"({"info":{"hostname":"box"}})")}, {true}}));
  struct Case {
    const char* record;
    const char* tab;
    const char* title;
  };
  const Case cases[] = {
      {R"({"type":1,"id":"123456789"})", "Ann@box", "Ann@box - Remote Desktop - Vantor"},
      {R"({"type":2,"id":"123456789"})", "Ann@box", "Ann@box - File Transfer - Vantor"},
      {R"({"type":3,"id":"123456789"})", "Ann@box", "Ann@box - View Camera - Vantor"},
      {R"({"type":4,"id":"123456789","isRDP":false})", "Ann@box", "Ann@box - Port Forward - Vantor"},
      // A terminal's tab is named by its alias and number, and the window by its tab.
      {R"({"type":5,"id":"123456789"})", "Ann #1", "Ann #1 - Vantor"},
  };
  for (const Case& c : cases) {
    FakeShellHost fakes(nullptr, true);
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start({}));
    std::optional<int64_t> id = shell->host().createWindow(c.record);
    ASSERT_TRUE(id) << c.record;
    ASSERT_TRUE(waitUntil([&] { return shell->frame(*id) && shell->frame(*id)->isVisible(); })) << c.record;
    std::shared_ptr<DesktopTabController> tabs = shell->window(*id)->registry().find<DesktopTabController>();
    ASSERT_NE(tabs, nullptr) << c.record;
    ASSERT_EQ(tabs->length(), 1) << c.record;
    auto shownTabs = [&] {
      QStringList shown;
      for (QLabel* label : shell->frame(*id)->findChildren<QLabel*>("tab_label")) shown << label->text();
      shown.removeDuplicates();
      return shown.join(",");
    };
    EXPECT_TRUE(waitUntil([&] { return !shownTabs().isEmpty(); })) << c.record;
    EXPECT_EQ(shownTabs().toStdString(), c.tab) << c.record;
    fake::settle();
    shell->frame(*id)->setWindowTitle("");
    ASSERT_TRUE(tabs->jumpTo(0)) << c.record;
    EXPECT_EQ(shell->frame(*id)->windowTitle().toStdString(), c.title) << c.record;
  }
}

QPushButton* dialogButtonNamed(UiShell& shell, const char* name) {
  QWidget* overlay = OverlayDialogManager::of(*shell.window(0)).overlay();
  return overlay ? overlay->findChild<QPushButton*>(name) : nullptr;
}

TEST_F(UiShellTest, ConnectOpensOneRemoteWindowAndConnectingAgainSelectsIt) {
  scriptConnecting();
  // The new window's title leads with the peer's tab label: its alias and stored host name.
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"123456789", "alias"}, fake::syncText("Ann"));
  fake::scriptSync("wire_main_get_peer_sync", fake::list({{std::string(R"({"info":{"hostname":"box"}})")}, {true}}));
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  EXPECT_EQ(shell->frame(0)->windowTitle(), "Vantor");
  DesktopHomePage* home = homeOf(*shell);
  ASSERT_NE(home, nullptr);
  home->idField()->setText("123 456 789");
  home->findChild<QPushButton*>("connect")->click();
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
  EXPECT_EQ(shell->window(1)->launch().windowType, WindowType::kRemoteDesktop);
  EXPECT_EQ(shell->window(1)->arguments().value("id").toString(), "123456789");
  EXPECT_EQ(shell->frame(1)->windowTitle(), "Ann@box - Remote Desktop - Vantor");
  EXPECT_EQ(home->idField()->text(), "123 456 789");
  EXPECT_EQ(shell->manager(0)->activeWindows(), (std::set<int64_t>{0, 1}));

  // The window showing the peer is brought back; no second one opens.
  WindowController::fromWindowId(shell->host(), 1).hide();
  home->findChild<QPushButton*>("connect")->click();
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1)->isVisible(); }));
  fake::settle();
  EXPECT_EQ(shell->host().context(2), nullptr);
  EXPECT_EQ(shell->manager(0)->findWindowsByType(WindowType::kRemoteDesktop), (std::vector<int64_t>{1}));

}

TEST_F(UiShellTest, WithAnAccountServerNobodyLoggedInGetsTheLoginAndNoSession) {
  scriptConnecting();
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("https://accounts.example")})});
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  DesktopHomePage* home = homeOf(*shell);
  ASSERT_NE(home, nullptr);
  home->idField()->setText("123456789");
  home->findChild<QPushButton*>("connect")->click();
  // The login dialog's close control.
  const auto closeControl = [&]() -> QToolButton* {
    QWidget* overlay = OverlayDialogManager::of(*shell->window(0)).overlay();
    QWidget* login = overlay ? overlay->findChild<QWidget*>("loginDialog") : nullptr;
    return login ? login->findChild<QToolButton*>("close") : nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return closeControl() != nullptr; }));
  closeControl()->click();
  ASSERT_TRUE(waitUntil([&] { return OverlayDialogManager::of(*shell->window(0)).count() == 0; }));
  fake::settle();
  EXPECT_EQ(shell->host().context(1), nullptr);
  EXPECT_TRUE(fake::callsOf("wire_main_handle_relay_id").empty());
}

TEST_F(UiShellTest, AnotherPeerOpensATabOrAWindowOfItsOwn) {
  for (const char* inTabs : {"Y", "N"}) {
    SCOPED_TRACE(std::string("enable-open-new-connections-in-tabs ") + inTabs);
    fake::reset();
    scriptConnecting();
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-open-new-connections-in-tabs"},
                        fake::list({{std::string(inTabs)}, {true}}));
    fake::scriptRepliesFor("wire_main_handle_relay_id", {"42"}, {fake::ok({std::string("42")})});
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start({}));
    DesktopHomePage* home = homeOf(*shell);
    ASSERT_NE(home, nullptr);
    for (const char* peer : {"123456789", "42"}) {
      home->idField()->setText(peer);
      home->findChild<QPushButton*>("connect")->click();
      ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
      fake::settle();
    }
    const bool tabs = std::string(inTabs) == "Y";
    ASSERT_EQ(shell->host().context(2) != nullptr, !tabs);
    if (!tabs) {
      EXPECT_TRUE(waitUntil([&] { return shell->frame(2)->isVisible(); }));
      EXPECT_EQ(shell->window(2)->arguments().value("id").toString(), "42");
    }
    EXPECT_EQ(shell->manager(0)->findWindowsByType(WindowType::kRemoteDesktop).size(), tabs ? 1u : 2u);
  }
}

TEST_F(UiShellTest, ALinkOpensItsSessionOnlyOnceConfirmed) {
  struct Case {
    const char* link;
    bool atStart;  // in the arguments, else handed over as "on_url_scheme_received"
    const char* answer;
    std::optional<WindowType> opened;
  };
  const Case cases[] = {
      {"vantor://123456789", true, "ok", WindowType::kRemoteDesktop},
      {"vantor://123456789", true, "cancel", std::nullopt},
      {"vantor://file-transfer/123456789", false, "ok", WindowType::kFileTransfer},
      {"vantor://123456789", false, "cancel", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.atStart ? " at start, " : " later, ") + c.answer);
    fake::reset();
    scriptConnecting();
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start(c.atStart ? QStringList{c.link} : QStringList{}));
    if (c.atStart) {
      // Opened by a link, the main window waits hidden.
      EXPECT_FALSE(shell->frame(0)->isVisible());
    } else {
      postEvent("main", std::string(R"({"name":"on_url_scheme_received","url":")") + c.link + R"("})");
    }
    ASSERT_TRUE(waitUntil([&] { return dialogButtonNamed(*shell, c.answer) != nullptr; }));
    auto* dialog = OverlayDialogManager::of(*shell->window(0)).overlay()->findChild<CustomAlertDialog*>();
    ASSERT_NE(dialog, nullptr);
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.join("\n").contains("123456789")) << texts.join(" | ").toStdString();
    EXPECT_EQ(shell->host().context(1), nullptr);
    dialogButtonNamed(*shell, c.answer)->click();
    if (c.opened) {
      ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
      EXPECT_EQ(shell->window(1)->launch().windowType, *c.opened);
    } else {
      // Nothing opens, and the main window is there to use.
      ASSERT_TRUE(waitUntil([&] { return shell->frame(0)->isVisible(); }));
      EXPECT_EQ(shell->host().context(1), nullptr);
    }
    fake::settle();
  }
}

TEST_F(UiShellTest, ABareLinkAtStartShowsTheMainWindow) {
  for (const char* link : {"vantor://", "vantor:///"}) {
    SCOPED_TRACE(link);
    fake::reset();
    scriptConnecting();
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start(QStringList{link}));
    fake::settle();
    EXPECT_TRUE(shell->frame(0)->isVisible());
    EXPECT_EQ(shell->manager(0)->activeWindows().count(0), 1u);
    EXPECT_EQ(shell->host().context(1), nullptr);
    fake::settle();
  }
}

TEST_F(UiShellTest, TheMainWindowShownOnlyForALinksQuestionDoesNotKeepTheProgramRunning) {
  struct Case {
    bool atStart;  // else the user closed the main window while a session window shows
    const char* answer;
    bool mainShown;  // afterwards, and so counted as shown
  };
  const Case cases[] = {{true, "ok", false}, {true, "cancel", true}, {false, "ok", false}, {false, "cancel", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.atStart ? "at start, " : "later, ") + c.answer);
    fake::reset();
    scriptConnecting();
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    const char* link = "vantor://123456789";
    fake::waitFor(shell->start(c.atStart ? QStringList{link} : QStringList{}));
    int64_t sessionWindow = 1;
    if (!c.atStart) {
      ASSERT_EQ(shell->host().createWindow(R"({"type":2,"id":"42"})"), 1);
      fake::waitFor(shell->manager(0)->registerActiveWindow(1));
      shell->frame(0)->close();
      ASSERT_TRUE(waitUntil([&] { return !shell->frame(0)->isVisible(); }));
      postEvent("main", std::string(R"({"name":"on_url_scheme_received","url":")") + link + R"("})");
      sessionWindow = 2;
    }
    ASSERT_TRUE(waitUntil([&] { return dialogButtonNamed(*shell, c.answer) != nullptr; }));
    dialogButtonNamed(*shell, c.answer)->click();
    if (!c.mainShown) { ASSERT_TRUE(waitUntil([&] { return shell->frame(sessionWindow) != nullptr; })); }
    fake::settle();
    EXPECT_EQ(shell->frame(0)->isVisible(), c.mainShown);
    EXPECT_EQ(shell->manager(0)->activeWindows().count(0), c.mainShown ? 1u : 0u);
    if (c.atStart && !c.mainShown) {
      // The session's window closed and nothing shows: the program ends.
      fake::waitFor(shell->manager(0)->unregisterActiveWindow(sessionWindow));
      EXPECT_TRUE(waitUntil([&] { return !fakes.host(0)->callsOf("terminate").empty(); }));
    }
    fake::settle();
  }
}

TEST_F(UiShellTest, ALinksConfirmationShowsThePeerAsTheLinkWroteIt) {
  // What a link names reaches the question as it was written, markup included.
  const char* link = "vantor://connect/%3Cu%3E123%3C%2Fu%3E%3Cimg%20src%3D%22x.png%22%3E456";
  scriptConnecting();
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start(QStringList{link}));
  ASSERT_TRUE(waitUntil([&] { return dialogButtonNamed(*shell, "cancel") != nullptr; }));
  auto* dialog = OverlayDialogManager::of(*shell->window(0)).overlay()->findChild<CustomAlertDialog*>();
  ASSERT_NE(dialog, nullptr);
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.join("\n").contains("<u>123</u><img src=\"x.png\">456")) << texts.join(" | ").toStdString();
  for (const char* markup : {"<u>", "<img"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(dialog, markup).join("\n").toStdString(), "") << markup;
  }
  dialogButtonNamed(*shell, "cancel")->click();
  fake::settle();
  EXPECT_EQ(shell->host().context(1), nullptr);
}

TEST_F(UiShellTest, ALanguageChangeRebuildsEveryWindow) {
  scriptConnecting();
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_EQ(shell->host().createWindow(R"({"type":1,"id":"1"})"), 1);
  ASSERT_EQ(shell->host().createWindow(R"({"type":2,"id":"2"})"), 2);
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1)->isVisible() && shell->frame(2)->isVisible(); }));
  EXPECT_EQ(shell->frame(2)->windowTitle(), "File Transfer - Vantor");
  auto pages = [&] { return std::vector<QPointer<QWidget>>{shell->page(0), shell->page(1), shell->page(2)}; };
  auto allGone = [](const std::vector<QPointer<QWidget>>& before, size_t from) {
    for (size_t i = from; i < before.size(); ++i) {
      if (!before[i].isNull()) return false;
    }
    return true;
  };

  // From the main window's settings: every window.
  std::vector<QPointer<QWidget>> before = pages();
  shell->reloadAllWindows(0);
  EXPECT_TRUE(waitUntil([&] { return allGone(before, 0); }));
  EXPECT_NE(homeOf(*shell), nullptr);

  // Heard by a sub-window: that one and the other sub-windows.
  before = pages();
  postEvent("file transfer", R"({"name":"language"})");
  EXPECT_TRUE(waitUntil([&] { return allGone(before, 1); }));
  EXPECT_FALSE(before[0].isNull());
  for (int64_t id : {0, 1, 2}) EXPECT_NE(shell->page(id), nullptr) << id;
}

TEST_F(UiShellTest, TheMainWindowAnswersTheSessionWindowsCalls) {
  struct Case {
    const char* method;
    QVariant argument;
    std::optional<QString> newWindowHas;  // a key of the record a new window got
  };
  const Case cases[] = {
      {"move_tab_to_new_window", "1,42,sid-1,RemoteDesktop", "session_id"},
      {"move_tab_to_new_window", "one,42,sid-1,RemoteDesktop", std::nullopt},
      {"move_tab_to_new_window", "1,42,sid-1,Remote", std::nullopt},
      {"move_tab_to_new_window", "1,42,sid-1,FileTransfer", std::nullopt},
      {"open_monitor_session",
       R"({"window_id":1,"peer_id":"42","display":1,"display_count":2,"window_type":1})", "displays"},
      {"remote_window_coords", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.argument.toString().toStdString());
    fake::reset();
    scriptConnecting();
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-open-new-connections-in-tabs"},
                        fake::list({{std::string("N")}, {true}}));
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start({}));
    ASSERT_EQ(shell->host().createWindow(R"({"type":1,"id":"42"})"), 1);
    const CallResult answer =
        fake::waitFor(shell->host().context(1)->channel().invokeMethod(0, c.method, c.argument));
    EXPECT_TRUE(answer.ok()) << answer.error.toStdString();
    EXPECT_TRUE(answer.value.isNull());
    fake::settle();
    if (c.newWindowHas) {
      ASSERT_NE(shell->window(2), nullptr);
      EXPECT_TRUE(shell->window(2)->arguments().contains(*c.newWindowHas));
      EXPECT_EQ(shell->window(2)->arguments().value("id").toString(), "42");
    } else {
      EXPECT_EQ(shell->host().context(2), nullptr);
    }
  }

  // A session window shown or hidden tells the main window.
  fake::reset();
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_EQ(shell->host().createWindow(R"({"type":2,"id":"42"})"), 1);
  DesktopMultiWindow& channel = shell->host().context(1)->channel();
  fake::waitFor(channel.invokeMethod(0, "show", QVariantMap{{"id", 1}}));
  EXPECT_EQ(shell->manager(0)->activeWindows(), (std::set<int64_t>{0, 1}));
  fake::waitFor(channel.invokeMethod(0, "hide", QVariantMap{{"id", 1}}));
  EXPECT_EQ(shell->manager(0)->activeWindows(), (std::set<int64_t>{0}));
  EXPECT_EQ(shell->manager(0)->inactiveWindows(), (std::set<int64_t>{1}));
}

TEST_F(UiShellTest, ClosingTheMainWindowHidesItAndEndsTheProgramWhenNothingElseShows) {
  for (bool sessionOpen : {true, false}) {
    SCOPED_TRACE(sessionOpen ? "a session window shows" : "nothing else shows");
    fake::reset();
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start({}));
    if (sessionOpen) {
      ASSERT_EQ(shell->host().createWindow(R"({"type":2,"id":"42"})"), 1);
      fake::waitFor(shell->manager(0)->registerActiveWindow(1));
    }
    shell->frame(0)->close();
    ASSERT_TRUE(waitUntil([&] { return !shell->frame(0)->isVisible(); }));
    if (sessionOpen) {
      fake::settle();
      EXPECT_EQ(shell->manager(0)->activeWindows(), (std::set<int64_t>{1}));
      EXPECT_TRUE(fakes.host(0)->callsOf("terminate").empty());
    } else {
      EXPECT_TRUE(waitUntil([&] { return !fakes.host(0)->callsOf("terminate").empty(); }));
    }
  }
}

TEST_F(UiShellTest, RemoteSubWindowGetsItsIdStreamAndThemeHandler) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_EQ(shell->host().createWindow(R"({"type":2})"), 1);
  ASSERT_EQ(shell->host().createWindow(R"({"type":1,"id":"123"})"), 2);
  WindowContext* remote = shell->window(2);
  ASSERT_NE(remote, nullptr);
  // The window shows once its side of the core is set up.
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1)->isVisible() && shell->frame(2)->isVisible(); }));
  EXPECT_EQ(remote->kind(), AppType::kRemote);
  EXPECT_EQ(remote->launch().windowId, 2);
  EXPECT_EQ(remote->launch().windowType, WindowType::kRemoteDesktop);
  EXPECT_EQ(remote->arguments().value("windowId").toLongLong(), 2);
  EXPECT_EQ(remote->arguments().value("id").toString(), "123");
  std::vector<std::string> streams;
  for (const fake::Call& call : fake::callsOf("wire_start_global_event_stream")) streams.push_back(call.args[0]);
  EXPECT_EQ(streams, (std::vector<std::string>{"main", "file transfer", "remote,2"}));

  // "theme" switches only that window; an event without "dark" changes nothing.
  postEvent("remote,2", R"({"name":"theme"})");
  EXPECT_NE(shell->frame(2)->palette().color(QPalette::Window), kDarkWindow);
  postEvent("remote,2", R"({"name":"theme","dark":"dark"})");
  EXPECT_EQ(shell->frame(2)->palette().color(QPalette::Window), kDarkWindow);
  EXPECT_NE(shell->frame(0)->palette().color(QPalette::Window), kDarkWindow);
  EXPECT_NE(shell->frame(1)->palette().color(QPalette::Window), kDarkWindow);
  EXPECT_TRUE(fake::callsOf("wire_main_set_local_option").empty());

  // "language" builds the page again.
  QPointer<QWidget> before = shell->page(2);
  postEvent("remote,2", R"({"name":"language"})");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(before.isNull());
  EXPECT_NE(shell->page(2), nullptr);
}

// A tab page that, like a session's page, ends its session in its window's context when it goes.
class ContextProbePage : public QWidget {
 public:
  ContextProbePage(WindowContext& window, int& sawContext) : window_(&window), sawContext_(sawContext) {}
  ~ContextProbePage() override {
    if (window_ && !window_->closed()) ++sawContext_;
  }

 private:
  QPointer<WindowContext> window_;
  int& sawContext_;
};

// The shell going while a session window still has tabs: a tab page its page let go of and one
// whose deletion the loop has not run yet both go with the shell, before their window's context,
// and nothing of them is left for a later turn of the loop.
TEST_F(UiShellTest, TabPagesGoWithTheShellWhileTheirWindowIsStillThere) {
  auto fakes = std::make_unique<FakeShellHost>();
  UiShell* shell = &fakes->shell();
  fake::waitFor(shell->start({}));
  ASSERT_EQ(shell->host().createWindow(R"({"type":1,"id":"123"})"), 1);
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
  WindowContext& remote = *shell->window(1);
  auto tabs = remote.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, remote.clock()));
  int sawContext = 0;
  QPointer<QWidget> kept = new ContextProbePage(remote, sawContext);
  QPointer<QWidget> closed = new ContextProbePage(remote, sawContext);
  tabs->add({.key = "123", .label = "123", .page = kept});
  tabs->add({.key = "456", .label = "456", .page = closed});
  tabs->closeBy("456");    // its page waits for the loop
  tabs->releasePages();    // as the window's tab page does when it goes
  fakes.reset();
  EXPECT_TRUE(kept.isNull()) << "a tab's page outlives the shell";
  EXPECT_TRUE(closed.isNull()) << "a closed tab's page outlives the shell";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(sawContext, 2) << "a page went after its window's context";
}

// A session window the user closed is hidden and no longer counts as shown; one that a later
// session reuses through its tabs shows again with a tab of that session and counts again, so
// closing the main window then leaves the program running with it. The window shows before its
// side of the core has answered and its page is built; a session handed to it meanwhile opens
// once the page is there.
TEST_F(UiShellTest, AClosedSessionWindowReusedForANewSessionCountsAsShownAgain) {
  for (const bool pageOnItsWay : {false, true}) {
    SCOPED_TRACE(pageOnItsWay ? "handed over before the page was built" : "handed over to the built page");
    FakeShellHost fakes(nullptr, true);
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start({}));
    MultiWindowManager* manager = shell->manager(0);
    ASSERT_NE(manager, nullptr);
    // The new window's last start-up call to the core waits for the test.
    if (pageOnItsWay) fake::scriptReplies("wire_main_init", {});
    const size_t inits = fake::callsOf("wire_main_init").size();
    fake::waitFor(manager->newPortForward(ConnectionRequest{.id = "111", .isTcpTunneling = true}));
    ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
    if (pageOnItsWay) {
      ASSERT_TRUE(waitUntil([&] { return fake::callsOf("wire_main_init").size() == inits + 1; }));
      ASSERT_EQ(PortForwardTabPage::of(*shell->window(1)), nullptr);
    }
    // Closed by the user: hidden, and the main window told.
    WindowController::fromWindowId(shell->host(), 1).hide();
    fake::waitFor(manager->unregisterActiveWindow(1));
    ASSERT_EQ(manager->activeWindows(), (std::set<int64_t>{0}));

    fake::waitFor(manager->newPortForward(ConnectionRequest{.id = "222", .isTcpTunneling = true}));
    if (pageOnItsWay) fake::post(fake::callsOf("wire_main_init").back().port, fake::ok({}));
    ASSERT_TRUE(waitUntil([&] { return PortForwardTabPage::of(*shell->window(1)) != nullptr; }));
    auto tabKeys = [&] {
      QStringList keys;
      for (const TabInfo& tab : shell->window(1)->registry().find<DesktopTabController>()->tabs()) keys << tab.key;
      return keys.join(",").toStdString();
    };
    EXPECT_TRUE(waitUntil([&] { return tabKeys() == "111,222"; })) << tabKeys();
    EXPECT_TRUE(shell->frame(1)->isVisible());
    EXPECT_TRUE(waitUntil([&] { return manager->activeWindows().count(1) != 0; }))
        << "the window shows the new session but counts as closed";
    EXPECT_EQ(shell->host().context(2), nullptr);
    fake::scriptReplies("wire_main_init", {fake::ok({})});
  }
}

// A language change builds a session window's page again; a window the user closed keeps no
// session then, and one reused later shows only the session it got, not again the session of the
// record it was made with (with that record's password).
TEST_F(UiShellTest, ALanguageChangeDoesNotReopenTheSessionAClosedWindowWasMadeFor) {
  FakeShellHost fakes(nullptr, true);
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  MultiWindowManager* manager = shell->manager(0);
  ASSERT_NE(manager, nullptr);
  fake::waitFor(manager->newPortForward(
      ConnectionRequest{.id = "111", .isTcpTunneling = true, .password = QString("secret-111")}));
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
  auto tabKeys = [&] {
    QStringList keys;
    std::shared_ptr<DesktopTabController> tabs = shell->window(1)->registry().find<DesktopTabController>();
    if (tabs) {
      for (const TabInfo& tab : tabs->tabs()) keys << tab.key;
    }
    return keys;
  };
  // The window shows while its page may still be on its way.
  ASSERT_TRUE(waitUntil([&] { return tabKeys().join(",") == "111"; })) << tabKeys().join(",").toStdString();
  // The user closes the last tab: the window hides, and the main window is told.
  shell->window(1)->registry().find<DesktopTabController>()->closeBy("111");
  WindowController::fromWindowId(shell->host(), 1).hide();
  fake::waitFor(manager->unregisterActiveWindow(1));
  ASSERT_TRUE(tabKeys().isEmpty());

  QPointer<QWidget> before = shell->page(1);
  shell->reloadAllWindows(0);
  ASSERT_TRUE(waitUntil([&] { return before.isNull() && shell->page(1) != nullptr; }));
  fake::settle();
  EXPECT_TRUE(tabKeys().isEmpty()) << "the closed window opened again: " << tabKeys().join(",").toStdString();
  EXPECT_FALSE(shell->frame(1)->isVisible());

  fake::waitFor(manager->newPortForward(ConnectionRequest{.id = "222", .isTcpTunneling = true}));
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1)->isVisible(); }));
  EXPECT_EQ(tabKeys().join(",").toStdString(), "222");
  // The window's "show" to the main window lands before the shell goes.
  EXPECT_TRUE(waitUntil([&] { return manager->activeWindows().count(1) != 0; }));
  fake::settle();
}

// A language change that builds a closing window's page again (here while the window leaves full
// screen) lets the close end as it would have: the window hides and the main window hears of
// it; the page is built again all the same.
TEST_F(UiShellTest, APageBuiltAgainDuringACloseStillLetsTheWindowHide) {
  FakeShellHost fakes(nullptr, true);
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  MultiWindowManager* manager = shell->manager(0);
  ASSERT_NE(manager, nullptr);
  fake::waitFor(manager->newPortForward(ConnectionRequest{.id = "111", .isTcpTunneling = true}));
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1) && shell->frame(1)->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return PortForwardTabPage::of(*shell->window(1)) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return manager->activeWindows().count(1) != 0; }));
  shell->window(1)->registry().find<StateGlobal>()->setFullscreen(true);
  ASSERT_TRUE(WindowController::fromWindowId(shell->host(), 1).isFullScreen());

  QPointer<QWidget> before = shell->page(1);
  shell->host().context(1)->channel().dispatchEvent("close");
  shell->reloadAllWindows(0);
  EXPECT_TRUE(waitUntil([&] { return !shell->frame(1)->isVisible(); })) << "the closed window still shows";
  EXPECT_TRUE(waitUntil([&] { return manager->activeWindows().count(1) == 0; })) << "the main window was not told";
  EXPECT_TRUE(waitUntil([&] { return before.isNull() && shell->page(1) != nullptr; }));
  fake::settle();
}

TEST_F(UiShellTest, SubWindowWithoutAKindIsClosedAndTheProcessGoesOn) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  for (const char* argument : {R"({"type":9})", "", R"({"type":0})", "[1]"}) {
    std::optional<int64_t> id = shell->host().createWindow(argument);
    ASSERT_TRUE(id);
    EXPECT_EQ(shell->window(*id), nullptr) << argument;
    EXPECT_FALSE(shell->host().context(*id)->window()->isVisible()) << argument;
  }
  EXPECT_TRUE(shell->frame(0)->isVisible());
  ASSERT_EQ(shell->host().createWindow(R"({"type":5})"), 5);
  ASSERT_NE(shell->window(5), nullptr);
  EXPECT_TRUE(waitUntil([&] { return shell->frame(5)->isVisible(); }));
}

TEST_F(UiShellTest, HiddenConnectionManagerShowsLaterAtTheTopRight) {
  fake::scriptRepliesFor("wire_cm_get_config", {"hide_cm"}, {fake::ok({std::string("true")})});
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--cm"}));
  QWidget* frame = shell->frame(0);
  EXPECT_NE(qobject_cast<DesktopServerPage*>(shell->page(0)), nullptr);
  EXPECT_EQ(frame->windowOpacity(), 0);
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(fake::callsOf("wire_cm_init").size(), 1u);
  EXPECT_TRUE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "theme"}, {"dark", "light"}})));

  shell->showCmWindow();
  EXPECT_EQ(frame->windowOpacity(), 1);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->size(), UiShell::kCmSize);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(frame->geometry().topRight(), area.topRight());
}

TEST_F(UiShellTest, ConnectionManagerShownAtStartUnlessHidden) {
  fake::scriptRepliesFor("wire_cm_get_config", {"hide_cm"}, {fake::ok({std::string("")})});
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--cm"}));
  EXPECT_TRUE(shell->frame(0)->isVisible());
  EXPECT_EQ(shell->frame(0)->windowOpacity(), 1);
  shell->hideCmWindow();
  EXPECT_EQ(shell->frame(0)->windowOpacity(), 0);
  EXPECT_FALSE(shell->frame(0)->isVisible());
}

// The selected connection names the window the way every session window is named: the peer,
// then the window's name.
TEST_F(UiShellTest, ConnectionManagerTitleNamesTheSelectedPeerAndTheApplication) {
  fake::scriptRepliesFor("wire_cm_get_config", {"hide_cm"}, {fake::ok({std::string("")})});
  fake::scriptSync("wire_main_get_app_name_sync", fake::list({{std::string("Vantor")}, {true}}));
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--cm"}));
  ServerModel& model = ServerModel::of(*shell->window(0));
  for (const auto& [id, peer] : {std::pair{4, "123456789"}, std::pair{5, "987654321"}}) {
    const QJsonObject client = testkit::cmClientJson(id, peer, true);
    model.addConnection({{"name", "add_connection"},
                         {"client", QString::fromUtf8(QJsonDocument(client).toJson(QJsonDocument::Compact))}});
    const QString expected = QString(peer) + " - Vantor";
    EXPECT_TRUE(waitUntil([&] { return shell->frame(0)->windowTitle() == expected; }))
        << shell->frame(0)->windowTitle().toStdString();
  }
}

TEST_F(UiShellTest, InstallPageAnywhereInTheArguments) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--silent", "--install"}));
  EXPECT_NE(dynamic_cast<InstallPage*>(shell->page(0)), nullptr);
  EXPECT_FALSE(shell->window(0)->launch().desktopType.has_value());
  EXPECT_EQ(shell->frame(0)->size(), UiShell::kInstallSize);
  // Like the main window it starts the link server, and it hears theme changes.
  EXPECT_EQ(fake::callsOf("wire_main_start_ipc_url_server").size(), 1u);
  EXPECT_TRUE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "language"}})));
}

TEST_F(UiShellTest, OnlyTheMainWindowChecksForUpdates) {
  struct Case {
    QStringList arguments;
    size_t checks;
  };
  const Case cases[] = {{{}, 1}, {{"--cm"}, 0}, {{"--install"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    fake::reset();
    fake::scriptRepliesFor("wire_main_get_common", {"qv-update-check"},
                           {fake::ok({std::string(R"({"available":true,"version":"2.0.1"})")})});
    testkit::ManualUiClock clock;
    FakeShellHost fakes(&clock);
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start(c.arguments));
    clock.advance(UpdateCheck::kFirstCheck);
    fake::settle();
    size_t checks = 0;
    for (const fake::Call& call : fake::callsOf("wire_main_get_common")) checks += call.args[0] == "qv-update-check";
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(fake::callsOf("wire_main_get_software_update_url").size(), c.checks);
    EXPECT_EQ(dialogButtonNamed(*shell, "update") != nullptr, c.checks != 0) << "over the main window";
    // The connection manager's periodic checks chain several core calls: let them end before
    // the window goes.
    for (int i = 0; i < 10; ++i) fake::settle();
  }
}

// A window that goes while its start-up waits on the core: the shell lets the window's FFI and
// pages go before its context, whose closing ends that wait. The start-up stops there instead of
// going on into the window's parts (it wrote into freed memory).
TEST_F(UiShellTest, AWindowGoneWhileItsStartUpWaitsStopsThere) {
  struct Case {
    QStringList arguments;
    const char* unanswered;  // the core call the start-up waits on
  };
  const Case cases[] = {
      {{}, "wire_main_device_name"},  // the window's side of the core coming up
      {{}, "wire_main_check_connect_status"},
      {{"--cm"}, "wire_cm_init"},
      {{"--cm"}, "wire_cm_get_config"},
      {{"--install"}, "wire_main_device_name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString() + " waiting on " + c.unanswered);
    fake::reset();
    fake::scriptReplies(c.unanswered, {});
    testkit::QtLogLines log;
    auto fakes = std::make_unique<FakeShellHost>();
    QCoro::Task<> starting = fakes->shell().start(c.arguments);
    ASSERT_TRUE(waitUntil([&] { return !fake::callsOf(c.unanswered).empty(); }));
    const size_t before = log.lines.size();
    fakes.reset();
    fake::settle();
    // Stopped, it does nothing more: no page, no showing, no further step (each of which logs).
    const QStringList after(log.lines.begin() + static_cast<std::ptrdiff_t>(before), log.lines.end());
    EXPECT_TRUE(after.isEmpty()) << after.join(" | ").toStdString();
  }
}

// The Security tab of the shell's settings reaches the permanent password dialog: choosing the
// permanent password with none stored asks for one.
TEST_F(UiShellTest, SecuritySettingsAskForAPermanentPasswordThroughTheDialog) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  WindowContext& main = *shell->window(0);
  fake::scriptRepliesFor("wire_main_get_option", {"verification-method"}, {fake::ok({std::string("use-temporary-password")})});
  DesktopTabPage::onAddSetting(main, "safety");
  fake::waitFor(ServerModel::of(main).updatePasswordModel());
  fake::settle();
  std::shared_ptr<DesktopTabController> tabs = main.registry().find<DesktopTabController>();
  QWidget* page = tabs->pageByKey("Settings");
  ASSERT_NE(page, nullptr);
  auto* permanent = page->findChild<settings::Radio*>("use-permanent-password");
  ASSERT_NE(permanent, nullptr);
  fake::scriptRepliesFor("wire_main_get_common", {"permanent-password-set"}, {fake::ok({std::string("false")})});
  permanent->radio()->click();
  EXPECT_TRUE(waitUntil([&] { return shell->frame(0)->findChild<QWidget*>("setPassword") != nullptr; }));
}

}  // namespace
}  // namespace vantor::ui
