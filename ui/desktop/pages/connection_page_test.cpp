// test-label: ui
// The connection page offscreen on the stand-in core: the ID field's grouping, caret and the
// plain ID that reaches the connect path; the connect variants; the login card against the ID
// card per account gate; the suggestions (matching, list heights, one load, selection); the book
// and group views in the tabs with the tag panel switch; pictures in both themes and a walk for
// unnamed controls.
#include "ui/desktop/pages/connection_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/address_book.h"
#include "ui/common/peer_card_menu.h"
#include "ui/common/peer_tab_page.h"
#include "ui/common/theme.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

Peer peer(const QString& id, const QString& alias = {}, const QString& host = {}) {
  Peer p;
  p.id = id;
  p.alias = alias;
  p.hostname = host;
  return p;
}

void key(QWidget* target, int code, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}
void type(QWidget* target, const QString& text) {
  for (QChar c : text) key(target, c.unicode(), QString(c));
}

TEST(CompletionOptionsTest, MatchesIdNamesAndAliasWithBlanksRemovedOnlyFromNumbers) {
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  AllPeersLoader loader(window, {});
  EXPECT_TRUE(connectionCompletionOptions(loader, "").empty());
  const std::vector<Peer> waiting = connectionCompletionOptions(loader, "12");
  ASSERT_EQ(waiting.size(), 1u) << "a placeholder while nothing is loaded";
  EXPECT_TRUE(waiting[0].id.isEmpty());

  loader.loaded = true;
  loader.mergedPeers = {peer("123456789"), peer("987654321", "My PC"), peer("555000111", "", "Office-Laptop"),
                        peer("mypc-2")};
  Peer withUser = peer("444444444");
  withUser.username = "Alice";
  loader.mergedPeers.push_back(withUser);
  const std::vector<std::pair<QString, QStringList>> cases = {
      {"123 456", {"123456789"}},
      {"my pc", {"987654321"}},
      {"MYPC", {"mypc-2"}},
      {"office", {"555000111"}},
      {"alice", {"444444444"}},
      {"4", {"123456789", "987654321", "444444444"}},
      {"nothing", {}},
  };
  for (const auto& [text, ids] : cases) {
    QStringList got;
    for (const Peer& p : connectionCompletionOptions(loader, text)) got.push_back(p.id);
    EXPECT_EQ(got, ids) << text.toStdString();
  }
  loader.mergedPeers.clear();
  EXPECT_TRUE(connectionCompletionOptions(loader, "1").empty()) << "loaded and empty: no placeholder";
}

TEST(CompletionOptionsTest, ListHeightPerCount) {
  const std::vector<std::pair<size_t, int>> cases = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200},
                                                     {30, 200}};
  for (const auto& [count, height] : cases) EXPECT_EQ(completionListHeight(count), height) << count;
}

class ConnectionPageTest : public ::testing::Test {
 protected:
  ConnectionPageTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
    fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
    fake::scriptReplies("wire_main_get_connect_status", {fake::ok({std::string(R"({"status_num":1})")})});
    fake::scriptReplies("wire_main_get_last_remote_id", {fake::ok({std::string()})});
    apiServer("");
    addressBook.setUserModel(&user);
    addressBook.setGroupModel(&groups);
    addressBook.attach(platform);
    groups.setUserModel(&user);
    groups.attach(platform);
  }
  ~ConnectionPageTest() override {
    page.reset();
    fake::settle();
  }
  void apiServer(const std::string& url) { fake::scriptReplies("wire_main_get_api_server", {fake::ok({url})}); }
  void make() {
    // A top-level page would focus the field as it shows; the tests focus it themselves.
    tabs = std::make_unique<PeerTabModel>(window);
    ConnectionPageServices services;
    services.platform = &platform;
    services.recent = &recent;
    services.fav = &fav;
    services.lan = &lan;
    services.tabs = tabs.get();
    services.addressBook = &addressBook;
    services.groups = &groups;
    services.user = &user;
    services.connect = [this](QWidget*, ConnectionRequest request) -> QCoro::Task<> {
      requests.push_back(request);
      co_return;
    };
    services.login = [this] { ++logins; };
    page = std::make_unique<ConnectionPage>(window, std::move(services));
    MyTheme::of(window).setWindowWidget(page.get());
    page->resize(860, 600);
    page->setAttribute(Qt::WA_ShowWithoutActivating);
    page->idField()->setFocusPolicy(Qt::ClickFocus);
    page->show();
    settle();
  }
  void settle() { fake::settleViews(); }
  void focusField() {
    page->activateWindow();
    page->idField()->setFocus(Qt::OtherFocusReason);
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    if (!page->idField()->hasFocus()) QApplication::sendEvent(page->idField(), &in);
    settle();
  }
  void blurField() {
    page->idField()->clearFocus();
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(page->idField(), &out);
    settle();
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{window, DeviceInfo{"desk-1", "guid-1", QString()}};
  Peers recent{platform, {}, "load_recent_peers", "recent peer"};
  Peers fav{platform, {}, "load_fav_peers", "fav peer"};
  Peers lan{platform, {}, "load_lan_peers", "discovered peer"};
  AddressBookModel addressBook{window};
  DeviceGroupModel groups{window};
  UserModel user{window, &addressBook, &groups};
  std::unique_ptr<PeerTabModel> tabs;
  std::unique_ptr<ConnectionPage> page;
  std::vector<ConnectionRequest> requests;
  int logins = 0;
};

TEST_F(ConnectionPageTest, TheFieldGroupsTheIdAndConnectsWithoutWhitespace) {
  make();
  QLineEdit* field = page->idField();
  focusField();
  type(field, "123456789");
  EXPECT_EQ(field->text(), "123 456 789");
  field->setCursorPosition(5);  // after the 4
  key(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), "12 356 789");
  EXPECT_EQ(field->text().size() - field->cursorPosition(), 6) << "the caret keeps its distance from the end";
  key(field, Qt::Key_Return);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, "12356789");
  EXPECT_FALSE(requests[0].isFileTransfer || requests[0].isTerminal || requests[0].isTcpTunneling ||
               requests[0].isViewCamera);
  EXPECT_TRUE(requests[0].loginMethod.isEmpty());

  // A paste with whitespace around it; the Connect button.
  field->setText(" \t123 456 789\u00a0 ");
  page->findChild<QPushButton*>("connect")->click();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].id, "123456789");

  // The window's registry hands the field to the connect path elsewhere.
  std::shared_ptr<IDTextEditingController> shared = window.registry().find<IDTextEditingController>();
  ASSERT_TRUE(shared);
  shared->setId("987654321");
  EXPECT_EQ(field->text(), "987 654 321");
  EXPECT_EQ(shared->id(), "987654321");
  page.reset();
  EXPECT_FALSE(window.registry().find<IDTextEditingController>()) << "the page takes its registration along";
}

// The page's own texts come in the user's language, as the rest of the window does.
TEST_F(ConnectionPageTest, TheTitleAndTheFieldsHintAreTranslated) {
  const std::string locale = QLocale::system().name().toStdString();
  fake::scriptSyncFor("wire_translate", {"Control Remote Desktop", locale}, fake::list({{std::string("Fernsteuerung")}, {true}}));
  fake::scriptSyncFor("wire_translate", {"Enter Remote ID", locale}, fake::list({{std::string("Entfernte ID")}, {true}}));
  make();
  QStringList labels;
  for (QLabel* label : page->findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains("Fernsteuerung")) << labels.join(" | ").toStdString();
  EXPECT_EQ(page->idField()->placeholderText(), "Entfernte ID");
}

TEST_F(ConnectionPageTest, WindowEventsReachTheCoreAndTheResizeEdge) {
  std::shared_ptr<StateGlobal> state = window.registry().put(std::make_shared<StateGlobal>(0, nullptr, nullptr));
  make();
  page->onWindowClose();
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_on_main_window_close").size(), 1u);
  page->onWindowEnterFullScreen();
  EXPECT_EQ(state->resizeEdgeSize().value(), 0);
  page->onWindowLeaveFullScreen();
  EXPECT_EQ(state->resizeEdgeSize().value(), 5);
  state->setMaximized(true);
  page->onWindowLeaveFullScreen();
  EXPECT_EQ(state->resizeEdgeSize().value(), 0) << "a maximised window has no resize edge";
}

TEST_F(ConnectionPageTest, TheLastRemoteIdFillsAnEmptyField) {
  fake::scriptReplies("wire_main_get_last_remote_id", {fake::ok({std::string("123456789")})});
  make();
  EXPECT_EQ(page->idField()->text(), "123 456 789");
}

TEST_F(ConnectionPageTest, EveryConnectVariantAndTheArrowFollowsTheMenu) {
  make();
  page->idField()->setText("111 222 333");
  struct Case {
    const char* action;
    bool file, terminal, tunnel, approval;
  };
  const std::vector<Case> cases = {
      {"transferFile", true, false, false, false},         {"terminal", false, true, false, false},
      {"tcpTunneling", false, false, true, false},         {"approvalConnect", false, false, false, true},
      {"approvalTransferFile", true, false, false, true},  {"approvalTerminal", false, true, false, true},
      {"approvalTcpTunneling", false, false, true, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QMenu> menu(page->connectMenu());
    auto* action = menu->findChild<QAction*>(c.action);
    ASSERT_NE(action, nullptr) << c.action;
    action->trigger();
    ASSERT_FALSE(requests.empty()) << c.action;
    const ConnectionRequest& last = requests.back();
    EXPECT_EQ(last.id, "111222333") << c.action;
    EXPECT_EQ(last.isFileTransfer, c.file) << c.action;
    EXPECT_EQ(last.isTerminal, c.terminal) << c.action;
    EXPECT_EQ(last.isTcpTunneling, c.tunnel) << c.action;
    EXPECT_FALSE(last.isViewCamera) << c.action;
    EXPECT_EQ(last.loginMethod, c.approval ? "request-approval" : "") << c.action;
  }
  EXPECT_EQ(requests.size(), cases.size());
  // The order of the entries, the terminal's label.
  std::unique_ptr<QMenu> menu(page->connectMenu());
  QStringList texts;
  for (QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(texts, (QStringList{"Transfer file", "Terminal (beta)", "TCP tunneling", "-", "Request approval"}));

  // Opened and closed without a choice: the arrow turns back.
  auto* arrow = page->findChild<QToolButton*>("connectMenu");
  menu->popup(arrow->mapToGlobal(QPoint(0, arrow->height())));
  settle();
  EXPECT_TRUE(page->menuOpen());
  EXPECT_EQ(arrow->arrowType(), Qt::UpArrow);
  menu->close();
  settle();
  EXPECT_FALSE(page->menuOpen());
  EXPECT_EQ(arrow->arrowType(), Qt::DownArrow);
  EXPECT_EQ(requests.size(), cases.size()) << "closing chose nothing";
}

TEST_F(ConnectionPageTest, TheLoginCardShowsOnlyWhileAnAccountIsNeededAndNobodyIsLoggedIn) {
  struct Case {
    const char* what;
    std::string api;
    bool disableAccount;
    QString user;
    bool idCard;
  };
  const std::vector<Case> cases = {
      {"no API server", "", false, "", true},
      {"an API server, nobody logged in", "https://api.example", false, "", false},
      {"an API server, logged in", "https://api.example", false, "alice", true},
      {"accounts disabled", "https://api.example", true, "", true},
  };
  for (const Case& c : cases) {
    apiServer(c.api);
    fake::scriptSync("wire_is_disable_account", fake::syncBool(c.disableAccount));
    user.setUserName(c.user);
    make();
    EXPECT_EQ(page->showsIdCard(), c.idCard) << c.what;
    EXPECT_EQ(page->findChild<QWidget*>("idCard")->isVisibleTo(page.get()), c.idCard) << c.what;
    EXPECT_EQ(page->findChild<QWidget*>("loginCard")->isVisibleTo(page.get()), !c.idCard) << c.what;
    EXPECT_EQ(page->findChild<QLabel*>("loginHint")->isVisibleTo(page.get()), !c.idCard) << c.what;
    EXPECT_EQ(page->peerTabPage() && page->peerTabPage()->isVisibleTo(page.get()), c.idCard) << c.what;
    EXPECT_EQ(page->findChild<QWidget*>("welcome")->isVisibleTo(page.get()), !c.user.isEmpty()) << c.what;
    page.reset();
  }
  // Logging in and out switches the cards; the card's Login opens the dialog.
  apiServer("https://api.example");
  fake::scriptSync("wire_is_disable_account", fake::syncBool(false));
  user.setUserName("");
  make();
  ASSERT_FALSE(page->showsIdCard());
  page->findChild<QPushButton*>("login")->click();
  EXPECT_EQ(logins, 1);
  EXPECT_TRUE(page->findChild<QLabel*>("supportOnlyNote")->isVisibleTo(page.get()));
  user.setUserName("alice");
  settle();
  EXPECT_TRUE(page->showsIdCard());
  user.setUserName("");
  settle();
  EXPECT_FALSE(page->showsIdCard());
}

TEST_F(ConnectionPageTest, SuggestionsLoadOnceFilterAndSelect) {
  make();
  EXPECT_FALSE(page->loader().loaded || page->loader().loading);
  focusField();
  EXPECT_TRUE(page->loader().loaded) << "the first focus loads every peer";
  // The recent tab asks for its list itself, the loader once more while the list is empty.
  const size_t loads = fake::callsOf("wire_main_load_recent_peers").size();
  fake::waitFor(platform.tryHandle(
      {{"name", "load_recent_peers"},
       {"peers", R"([{"id":"123456789","alias":"Office"},{"id":"123456000"},{"id":"777777777"}])"}}));
  settle();
  blurField();
  focusField();
  EXPECT_EQ(fake::callsOf("wire_main_load_recent_peers").size(), loads) << "no second load";

  type(page->idField(), "123");
  ASSERT_EQ(page->completionOptions().size(), 2u);
  QScrollArea* list = page->optionsView();
  EXPECT_TRUE(list->isVisibleTo(page.get()));
  EXPECT_EQ(list->height(), 100);
  EXPECT_LE(list->width(), 319);
  const QList<AutocompletePeerTile*> tiles = list->findChildren<AutocompletePeerTile*>();
  ASSERT_EQ(tiles.size(), 2);
  page->selectOption(tiles[0]->peer());
  settle();
  EXPECT_EQ(page->idField()->text(), "123 456 789");
  EXPECT_FALSE(list->isVisibleTo(page.get())) << "the field gave up the focus";

  // The offered peers' online state is asked 300 ms after typing.
  focusField();
  page->idField()->clear();
  type(page->idField(), "77");
  clock.advance(Millis(300));
  settle();
  const std::vector<fake::Call> queries = fake::callsOf("wire_query_onlines");
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back().args.back(), "[777777777]");
}

TEST_F(ConnectionPageTest, TheBookAndGroupTabsShowTheirViewsAndToggleTagsHidesThePanel) {
  user.setUserName("alice");
  make();
  PeerTabPage* tabsPage = page->peerTabPage();
  ASSERT_NE(tabsPage, nullptr);
  tabsPage->handleTabSelection(3);
  settle();
  ASSERT_NE(tabsPage->currentView(), nullptr);
  EXPECT_EQ(tabsPage->currentView()->objectName(), "addressBookView");
  EXPECT_TRUE(tabsPage->currentView()->findChild<PeersView*>()) << "the book's cards are in it";
  auto* toggle = tabsPage->findChild<QToolButton*>("toggleTags");
  ASSERT_NE(toggle, nullptr);
  const bool hidden = AddressBookView::hideTagsPanel(window).value();
  toggle->click();
  settle();
  EXPECT_EQ(AddressBookView::hideTagsPanel(window).value(), !hidden);
  toggle->click();
  settle();
  EXPECT_EQ(AddressBookView::hideTagsPanel(window).value(), hidden);

  tabsPage->handleTabSelection(4);
  settle();
  EXPECT_EQ(tabsPage->currentView()->objectName(), "myGroupView");
  EXPECT_TRUE(tabsPage->currentView()->findChild<PeersView*>());
}

// Peers picked in one address book, then another book chosen in the tab's selector: the
// selection is none of the new book's peers, so it goes, and the selection bar with it.
TEST_F(ConnectionPageTest, ChoosingAnotherBookEndsAPickOfPeers) {
  user.setUserName("alice");
  Peer one;
  one.id = "1";
  auto personal = std::make_shared<Ab>(addressBook, AbProfile{"g", kPersonalBookName, {}, {}, 1}, true);
  auto shared = std::make_shared<Ab>(addressBook, AbProfile{"s", "s1", {}, {}, 2}, false);
  for (const auto& book : {personal, shared}) {
    book->peers.set({one});
    book->initialized = true;
  }
  addressBook.books.set({personal, shared});
  addressBook.currentBookName.set(kPersonalBookName);
  make();
  PeerTabPage* tabsPage = page->peerTabPage();
  ASSERT_NE(tabsPage, nullptr);
  tabsPage->handleTabSelection(3);
  settle();
  tabs->setMultiSelectionMode(true);
  tabs->select(one);
  ASSERT_TRUE(tabs->isPeerSelected("1"));
  fake::waitFor(addressBook.setCurrentName("s1"));
  settle();
  EXPECT_FALSE(tabs->multiSelectionMode());
  EXPECT_TRUE(tabs->selectedPeers().empty());
}

TEST_F(ConnectionPageTest, ForgettingAPasswordOnACardForgetsThePersonalBooksHashToo) {
  user.setUserName("alice");
  make();
  const size_t cacheWrites = fake::callsOf("wire_main_save_ab").size();
  Peer peer;
  peer.id = "123456789";
  peer.hash = "c2FsdGVk";
  auto actions = std::make_shared<PeerCardActions>(window, PeerTabIndex::ab, peer, page->cardHooks());
  fake::waitFor(actions->forgetPassword());
  // The book was asked to clear the hash: it writes the cache after every such change.
  EXPECT_EQ(fake::callsOf("wire_main_save_ab").size(), cacheWrites + 1);
  EXPECT_EQ(fake::callsOf("wire_main_forget_password").size(), 1u);
}

TEST_F(ConnectionPageTest, PicturesInBothThemesAndEveryControlNamed) {
  fake::waitFor(platform.tryHandle(
      {{"name", "load_recent_peers"}, {"peers", R"([{"id":"123456789","alias":"Office","platform":"Linux"}])"}}));
  // A theme change rebuilds the window's pages, so each picture is of a page built in its theme.
  for (ThemeMode mode : {ThemeMode::kLight, ThemeMode::kDark}) {
    page.reset();
    MyTheme::of(window).setAppMode(mode);
    make();
    focusField();
    type(page->idField(), "1234");
    settle();
    const QImage shot = page->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QColor corner = shot.pixelColor(2, 2);
    EXPECT_EQ(corner.lightness() < 128, mode == ThemeMode::kDark) << "the page follows the theme";
    EXPECT_TRUE(testkit::saveScreenshot(shot, QString("connection_page_%1").arg(mode == ThemeMode::kDark ? "dark" : "light")));
    EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
  }
  // The login card too.
  page.reset();
  apiServer("https://api.example");
  make();
  const QImage login = page->grab().toImage();
  EXPECT_TRUE(testkit::saveScreenshot(login, "connection_page_login"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
}

}  // namespace
}  // namespace vantor::ui
