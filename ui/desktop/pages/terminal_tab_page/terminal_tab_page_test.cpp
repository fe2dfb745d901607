// test-label: ui
// The terminal window's tab page offscreen on the stand-in core, over a fake of the shared
// terminal connections: tab keys, the next terminal id, restoring persistent terminals, which
// closes end the remote terminal, the window's shortcuts, "active_session", the tab menu and the
// clipboard-write notice with each state of the stored choice.
#include "ui/desktop/pages/terminal_tab_page/terminal_tab_page.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/theme.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"

// Readable failures for the key and list comparisons.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

// The notice bookkeeping as the emulator front keeps it: one request, shown, action running.
class BookOfOneNotice : public TerminalNoticeCoordinator {
 public:
  std::optional<TerminalNoticeRequest> recordBlocked(const std::function<bool(const TerminalTabSource&)>& canWrite,
                                                     const QString& option, const TerminalTabSource& source,
                                                     const QString& text) override {
    if (!canWrite(source) || (option != "Y" && !option.isEmpty()) || (visible_ && acting_)) return std::nullopt;
    const bool consent = visible_ && current_ ? current_->requestsConsent : option.isEmpty();
    current_ = TerminalNoticeRequest{source, text, consent};
    if (visible_) return std::nullopt;
    visible_ = true;
    return current_;
  }
  std::optional<TerminalNoticeRequest> claimCurrentAction() override {
    if (!visible_ || acting_ || !current_) return std::nullopt;
    acting_ = true;
    if (changed) changed();
    return current_;
  }
  void releaseAction() override {
    if (!acting_) return;
    acting_ = false;
    if (changed) changed();
  }
  bool beginClose() override {
    if (!visible_) return false;
    acting_ = true;
    if (changed) changed();
    return true;
  }
  std::optional<TerminalNoticeRequest> currentForSource(const TerminalTabSource& source) const override {
    return current_ && current_->source == source ? current_ : std::nullopt;
  }
  void clear() override {
    current_.reset();
    visible_ = acting_ = false;
  }
  std::optional<TerminalNoticeRequest> current() const override { return current_; }
  bool visible() const override { return visible_; }
  bool actionInProgress() const override { return acting_; }

 private:
  std::optional<TerminalNoticeRequest> current_;
  bool visible_ = false;
  bool acting_ = false;
};

struct FakeTerminals {
  std::map<QString, std::shared_ptr<FFI>> sessions;
  std::set<std::pair<QString, int>> models;
  std::vector<std::pair<QString, int>> closed;
  std::map<QString, TerminalTabBackend::PageArgs> pages;  // by tab key
  int created = 0;
};

class FakeBackend : public TerminalTabBackend {
 public:
  FakeBackend(PlatformFfi& platform, FakeTerminals& state) : platform_(platform), state_(state) {}
  QWidget* createPage(PageArgs args) override {
    ++state_.created;
    auto* page = new QWidget;
    page->setProperty("peer", args.connection.peerId);
    page->setProperty("password", args.connection.password);
    const QString peer = args.connection.peerId;
    if (!state_.sessions.count(peer)) state_.sessions[peer] = FFI::create(platform_);
    state_.models.insert({peer, args.terminalId});
    state_.pages[args.tabKey] = std::move(args);
    return page;
  }
  std::optional<TerminalConnectionParams> connectionOf(QWidget* page) override {
    if (!page || !page->property("peer").isValid()) return std::nullopt;
    return TerminalConnectionParams{.peerId = page->property("peer").toString(),
                                    .password = page->property("password").toString()};
  }
  std::shared_ptr<FFI> existingConnection(const QString& peerId) override {
    auto found = state_.sessions.find(peerId);
    return found == state_.sessions.end() ? nullptr : found->second;
  }
  bool hasTerminalModel(const QString& peerId, int id) override { return state_.models.count({peerId, id}) > 0; }
  QCoro::Task<> closeTerminal(const QString& peerId, int id) override {
    state_.closed.push_back({peerId, id});
    co_return;
  }
  std::unique_ptr<TerminalNoticeCoordinator> makeNoticeCoordinator() override {
    return std::make_unique<BookOfOneNotice>();
  }

 private:
  PlatformFfi& platform_;
  FakeTerminals& state_;
};

class TerminalTabPageTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptSync("wire_main_get_local_option", fake::syncText(""));
    fake::scriptSync("wire_main_get_peer_option_sync", fake::syncText(""));
    persistence(false);
  }
  void TearDown() override {
    dropPage();
    terminals.sessions.clear();
    SessionOnFakeCore::TearDown();
  }
  // The page and its tabs gone (a page alone leaves its tabs to the window).
  void dropPage() {
    if (page) page->controller().clear();
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void persistence(bool on) { fake::scriptSync("wire_session_get_toggle_option_sync", fake::syncBool(on)); }
  TerminalTabPage& makePage(QVariantMap record = {{"id", "abc_def"}, {"password", "pw"}}) {
    record.insert("windowId", 4);
    page = std::make_unique<TerminalTabPage>(ffi, record, std::make_unique<FakeBackend>(ffi, terminals));
    page->closeWindow = [this] { ++windowCloses; };
    page->resize(800, 500);
    return *page;
  }
  QVariant call(const QString& method, const QVariant& args = {}) {
    return fake::waitFor(page->handleCall({method, args, 1}));
  }
  QStringList keys() const {
    QStringList out;
    for (const TabInfo& tab : page->controller().tabs()) out.push_back(tab.key);
    return out;
  }

  FakeTerminals terminals;
  std::unique_ptr<TerminalTabPage> page;
  int windowCloses = 0;
};

TEST(TerminalTabKey, SplitsAtTheLastUnderscore) {
  using Parsed = std::optional<std::pair<QString, int>>;
  const std::pair<const char*, Parsed> cases[] = {
      {"abc_def_3", std::make_pair(QString("abc_def"), 3)},
      {"p_12", std::make_pair(QString("p"), 12)},
      {"_3", std::nullopt},
      {"abc", std::nullopt},
      {"abc_x", std::nullopt},
      {"abc_", std::nullopt},
  };
  for (const auto& [key, parsed] : cases) EXPECT_EQ(parseTerminalTabKey(key), parsed) << key;
  EXPECT_EQ(terminalTabKey("abc_def", 3), "abc_def_3");
}

TEST_F(TerminalTabPageTest, NextTerminalIdsFollowTheGivenOnes) {
  TerminalTabPage& tabs = makePage({{"id", "abc_def"}, {"terminalId", 5}, {"password", "pw"}});
  EXPECT_EQ(keys(), QStringList{"abc_def_5"});
  EXPECT_EQ(tabs.nextTerminalId(), 1) << "a given id leaves the counter";
  EXPECT_EQ(tabs.controller().tabs().front().label, "abc_def #5");
  EXPECT_TRUE(tabs.handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(keys(), (QStringList{"abc_def_5", "abc_def_1"}));
  EXPECT_EQ(terminals.pages.at("abc_def_1").connection.password, "pw") << "a new tab copies the peer's credentials";
  tabs.addNewTerminal("abc_def");
  tabs.addNewTerminal("abc_def");
  EXPECT_EQ(tabs.nextTerminalId(), 4);
  tabs.addNewTerminal("abc_def", 7);
  EXPECT_EQ(tabs.nextTerminalId(), 8);
  tabs.addNewTerminal("abc_def", 6);
  EXPECT_EQ(tabs.nextTerminalId(), 8);
  tabs.addNewTerminal("other");
  EXPECT_EQ(tabs.controller().length(), 6) << "no tab of that peer: nothing to copy from";

  call("new_terminal", R"({"id":"peer-2","password":"x"})");
  EXPECT_EQ(keys().back(), "peer-2_8");
  call("new_terminal", R"({"id":"peer-2","terminalId":20})");
  EXPECT_EQ(keys().back(), "peer-2_20");
  EXPECT_EQ(tabs.nextTerminalId(), 9) << "\"new_terminal\" with an id leaves the counter";
}

// A new tab never lands on a terminal that already has one: the counter skips the ids open for
// the peer, and a request naming an open terminal selects its tab.
TEST_F(TerminalTabPageTest, NewTabsSkipTheTerminalsAlreadyOpen) {
  TerminalTabPage& tabs = makePage({{"id", "p"}, {"terminalId", 1}, {"password", "pw"}});
  call("new_terminal", R"({"id":"p","terminalId":2})");
  ASSERT_EQ(tabs.nextTerminalId(), 1) << "given ids leave the counter";
  EXPECT_TRUE(tabs.handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(keys(), (QStringList{"p_1", "p_2", "p_3"}));
  EXPECT_EQ(tabs.nextTerminalId(), 4);
  EXPECT_EQ(tabs.controller().selected(), 2);

  const int created = terminals.created;
  call("new_terminal", R"({"id":"p","terminalId":2})");
  EXPECT_EQ(keys(), (QStringList{"p_1", "p_2", "p_3"}));
  EXPECT_EQ(tabs.controller().selected(), 1);
  EXPECT_EQ(terminals.created, created) << "no second page for an open terminal";
}

TEST_F(TerminalTabPageTest, RestoreAddsOnlyMissingPersistentTerminalsSpacedApart) {
  TerminalTabPage& tabs = makePage({{"id", "p"}, {"terminalId", 2}});
  QCoro::Task<> restoring = tabs.restoreSessions(R"({"peer_id":"p","persistent_sessions":[6,4,"x",2,2.5,2]})");
  fake::settle();
  EXPECT_EQ(keys(), (QStringList{"p_2", "p_4"}));
  clock.advance(TerminalTabPage::kRestoreSpacing);
  fake::waitFor(std::move(restoring));
  EXPECT_EQ(keys(), (QStringList{"p_2", "p_4", "p_6"}));
  EXPECT_EQ(tabs.nextTerminalId(), 7);

  // Without "peer_id" the selected tab's peer is used; an unknown peer has no seed tab.
  fake::waitFor(tabs.restoreSessions(R"({"persistent_sessions":[9]})"));
  EXPECT_EQ(keys().back(), "p_9");
  fake::waitFor(tabs.restoreSessions(R"({"peer_id":"q","persistent_sessions":[1]})"));
  fake::waitFor(tabs.restoreSessions("not json"));
  EXPECT_EQ(tabs.controller().length(), 4);
}

TEST_F(TerminalTabPageTest, RestoreWithoutTabsSkips) {
  TerminalTabPage& tabs = makePage({});
  EXPECT_EQ(tabs.controller().length(), 0);
  fake::waitFor(tabs.restoreSessions(R"({"peer_id":"","persistent_sessions":[1]})"));
  EXPECT_EQ(tabs.controller().length(), 0);
}

TEST_F(TerminalTabPageTest, WhichClosesEndTheRemoteTerminal) {
  struct Case {
    bool persistent;
    int tabs;
    std::vector<std::pair<QString, int>> closed;
  } cases[] = {
      {true, 1, {}},                // the only tab of a persistent peer stays alive on the peer
      {true, 2, {{"p", 1}}},        // one of several always ends its terminal
      {false, 1, {{"p", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "persistent " << c.persistent << ", tabs " << c.tabs);
    persistence(c.persistent);
    terminals = {};
    windowCloses = 0;
    TerminalTabPage& tabs = makePage({{"id", "p"}});
    for (int i = 1; i < c.tabs; ++i) tabs.addNewTerminal("p");
    fake::waitFor(tabs.closeTab("p_1"));
    EXPECT_EQ(terminals.closed, c.closed);
    EXPECT_EQ(tabs.controller().length(), c.tabs - 1);
    EXPECT_EQ(windowCloses, c.tabs == 1 ? 1 : 0) << "the last tab takes the window";
    dropPage();
  }
}

TEST_F(TerminalTabPageTest, ClosingEverythingKeepsPersistentTerminals) {
  for (const bool persistent : {true, false}) {
    persistence(persistent);
    terminals = {};
    TerminalTabPage& tabs = makePage({{"id", "p"}});
    tabs.addNewTerminal("p");
    call("new_terminal", R"({"id":"q"})");
    call("onDestroy");
    EXPECT_EQ(tabs.controller().length(), 0);
    EXPECT_EQ(terminals.closed.size(), persistent ? 0u : 3u) << persistent;
    dropPage();
  }
}

TEST_F(TerminalTabPageTest, ARebuiltPageTakesOverTheTabsAndTheCounter) {
  makePage({{"id", "p"}});
  page->addNewTerminal("p");
  QPointer<QWidget> first = page->controller().pageByKey("p_1");
  page.reset();  // the shell builds the window's page anew
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first) << "the tab's page (and its terminal) survives the rebuild";
  TerminalTabPage& rebuilt = makePage({{"id", "p"}});
  EXPECT_EQ(keys(), (QStringList{"p_1", "p_2"})) << "no second first tab";
  EXPECT_EQ(rebuilt.nextTerminalId(), 3);
  EXPECT_EQ(rebuilt.controller().pageByKey("p_1"), first.data());
  fake::waitFor(rebuilt.closeTab("p_2"));
  EXPECT_EQ(keys(), QStringList{"p_1"}) << "the old tabs close through the new page";
  EXPECT_TRUE(terminals.pages.at("p_1").onClipboardWriteSucceeded);
}

TEST_F(TerminalTabPageTest, TheCardColourInsideABorderInBothThemes) {
  TerminalTabPage& tabs = makePage({{"id", "p"}});
  tabs.show();
  QWidget* tabPage = tabs.controller().pageByKey("p_1");
  ASSERT_NE(tabPage, nullptr);
  for (ThemeMode mode : {ThemeMode::kLight, ThemeMode::kDark}) {
    MyTheme& theme = MyTheme::of(context);
    theme.setAppMode(mode);
    QCoreApplication::processEvents();
    const QImage shot = tabs.grab().toImage();
    const QColor border = theme.theme().colors.border, card = theme.theme().palette.color(QPalette::Base);
    ASSERT_NE(border, card);
    const QString name = mode == ThemeMode::kDark ? "dark" : "light";
    for (const QPoint& edge : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() / 2), QPoint(shot.width() / 2, shot.height() - 1)})
      EXPECT_EQ(shot.pixelColor(edge), border) << name.toStdString() << " at " << edge.x() << "," << edge.y();
    // The tab's page draws no background of its own: the card shows through it.
    const QPoint inside = tabPage->mapTo(&tabs, tabPage->rect().center());
    EXPECT_EQ(shot.pixelColor(inside), card) << name.toStdString();
    EXPECT_EQ(shot.pixelColor(1, shot.height() - 2), card) << name.toStdString() << ": one pixel of border only";
  }
}

TEST_F(TerminalTabPageTest, ShortcutsAndTheirHandledRule) {
  TerminalTabPage& tabs = makePage({{"id", "p"}});
  const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  EXPECT_FALSE(tabs.handleKey(Qt::Key_W, ctrlShift)) << "one tab: the key goes on";
  EXPECT_EQ(tabs.controller().length(), 1);
  EXPECT_TRUE(tabs.handleKey(Qt::Key_PageUp, Qt::ControlModifier)) << "handled at the first tab too";
  EXPECT_EQ(tabs.controller().selected(), 0);
  tabs.handleKey(Qt::Key_T, ctrlShift);
  tabs.handleKey(Qt::Key_T, ctrlShift);
  ASSERT_EQ(tabs.controller().length(), 3);
  EXPECT_EQ(tabs.controller().selected(), 2);
  EXPECT_TRUE(tabs.handleKey(Qt::Key_PageDown, Qt::ControlModifier));
  EXPECT_EQ(tabs.controller().selected(), 2);
  EXPECT_TRUE(tabs.handleKey(Qt::Key_1, Qt::AltModifier));
  EXPECT_EQ(tabs.controller().selected(), 0);
  EXPECT_TRUE(tabs.handleKey(Qt::Key_PageDown, Qt::ControlModifier));
  EXPECT_EQ(tabs.controller().selected(), 1);
  EXPECT_FALSE(tabs.handleKey(Qt::Key_4, Qt::AltModifier)) << "no fourth tab";
  EXPECT_FALSE(tabs.handleKey(Qt::Key_T, Qt::ControlModifier)) << "Ctrl+T belongs to the shell";
  EXPECT_FALSE(tabs.handleKey(Qt::Key_C, Qt::ControlModifier));
  EXPECT_TRUE(tabs.handleKey(Qt::Key_W, ctrlShift));
  fake::settle();
  EXPECT_EQ(keys(), (QStringList{"p_1", "p_3"}));
}

TEST_F(TerminalTabPageTest, ActiveSessionAnswersForTheSelectedPeerOnly) {
  makePage({{"id", "a_b"}});
  call("new_terminal", R"({"id":"c"})");
  EXPECT_TRUE(call("active_session", "c").toBool());
  EXPECT_FALSE(call("active_session", "a_b").toBool()) << "its tab exists but is not selected";
  page->controller().jumpTo(0);
  EXPECT_TRUE(call("active_session", "a_b").toBool());
  EXPECT_TRUE(call("anything").isNull());
}

TEST_F(TerminalTabPageTest, TabMenuOffersANewTabAndPersistence) {
  persistence(true);
  TerminalTabPage& tabs = makePage({{"id", "p"}});
  std::unique_ptr<QMenu> menu(tabs.tabMenu("p_1"));
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions().at(0)->text(), "New tab");
  EXPECT_TRUE(menu->actions().at(2)->isChecked());
  menu->actions().at(2)->trigger();
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_toggle_option").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_toggle_option").at(0).args.at(1), "terminal-persistent");
  menu->actions().at(0)->trigger();
  EXPECT_EQ(tabs.controller().length(), 2);
  std::unique_ptr<QMenu> empty(tabs.tabMenu("bad"));
  EXPECT_TRUE(empty->actions().isEmpty());
}

class TerminalNoticeTest : public TerminalTabPageTest {
 protected:
  void option(const std::string& value) {
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-terminal-clipboard-write"}, fake::syncText(value));
  }
  std::vector<std::string> storedChoices() {
    std::vector<std::string> out;
    for (const fake::Call& made : fake::callsOf("wire_main_set_local_option"))
      if (made.args.at(0) == "allow-terminal-clipboard-write") out.push_back(made.args.at(1));
    return out;
  }
  void blocked(const QString& key, const QString& text) {
    ASSERT_TRUE(terminals.pages.at(key).onClipboardWriteBlocked) << key.toStdString();
    terminals.pages.at(key).onClipboardWriteBlocked(text);
  }
};

TEST_F(TerminalNoticeTest, UnsetChoiceAsksAndStoresIt) {
  for (const bool enable : {true, false}) {
    SCOPED_TRACE(enable ? "Enable" : "Decline");
    fake::reset();
    fake::scriptSync("wire_main_get_peer_option_sync", fake::syncText(""));
    fake::scriptSync("wire_main_set_local_option", fake::ok({}));
    option("");
    QGuiApplication::clipboard()->setText("before");
    terminals = {};
    TerminalTabPage& tabs = makePage({{"id", "p"}});
    blocked("p_1", "first");
    TerminalClipboardNotice& notice = tabs.clipboardNotice();
    ASSERT_NE(notice.shown(), nullptr);
    EXPECT_EQ(notice.negativeButton()->text(), "Decline");
    EXPECT_EQ(notice.positiveButton()->text(), "Enable");
    blocked("p_1", "second");
    EXPECT_EQ(tabs.findChildren<QFrame*>("terminal_clipboard_notice").size(), 1) << "one notice";
    (enable ? notice.positiveButton() : notice.negativeButton())->click();
    fake::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(notice.shown(), nullptr);
    EXPECT_EQ(storedChoices(), std::vector<std::string>{enable ? "Y" : "N"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), enable ? "second" : "before") << "the newest text is copied";
    EXPECT_FALSE(notice.coordinator()->visible());
    dropPage();
  }
}

TEST_F(TerminalNoticeTest, AllowedButFailedWriteOffersACopyOnce) {
  option("Y");
  TerminalTabPage& tabs = makePage({{"id", "p"}});
  tabs.addNewTerminal("p");
  blocked("p_1", "once");
  TerminalClipboardNotice& notice = tabs.clipboardNotice();
  ASSERT_NE(notice.shown(), nullptr);
  EXPECT_EQ(notice.negativeButton()->text(), "Dismiss");
  EXPECT_EQ(notice.positiveButton()->text(), "Copy to clipboard");
  notice.positiveButton()->click();
  fake::settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "once");
  EXPECT_TRUE(storedChoices().empty());
  EXPECT_EQ(notice.shown(), nullptr);

  // A later write of the same tab that went through closes the notice; so does closing its tab.
  blocked("p_2", "again");
  ASSERT_NE(notice.shown(), nullptr);
  terminals.pages.at("p_1").onClipboardWriteSucceeded();
  EXPECT_NE(notice.shown(), nullptr) << "another tab's success";
  terminals.pages.at("p_2").onClipboardWriteSucceeded();
  EXPECT_EQ(notice.shown(), nullptr);
  blocked("p_2", "third");
  ASSERT_NE(notice.shown(), nullptr);
  fake::waitFor(tabs.closeTab("p_2"));
  EXPECT_EQ(notice.shown(), nullptr);
}

TEST_F(TerminalNoticeTest, NoOfferWhereWritesCannotHappen) {
  option("N");
  fake::scriptSync("wire_is_disable_settings", fake::syncBool(true));
  makePage({{"id", "p"}});
  EXPECT_FALSE(terminals.pages.at("p_1").onClipboardWriteBlocked) << "settings disabled and not allowed";
  dropPage();

  fake::scriptSync("wire_is_disable_settings", fake::syncBool(false));
  option("");
  TerminalTabPage& second = makePage({{"id", "p"}});
  terminals.sessions.at("p")->ffiModel().setPermissions({{"clipboard", false}});
  blocked("p_1", "text");
  EXPECT_EQ(second.clipboardNotice().shown(), nullptr) << "the session's clipboard permission is off";
}

TEST_F(TerminalNoticeTest, ALockedChoiceThatIsNoLongerAllowedIsNeverAskedFor) {
  // Allowed when the tab opened, with settings locked; the choice is then cleared elsewhere.
  fake::scriptSync("wire_is_disable_settings", fake::syncBool(true));
  option("Y");
  TerminalTabPage& tabs = makePage({{"id", "p"}});
  option("");
  blocked("p_1", "text");
  EXPECT_EQ(tabs.clipboardNotice().shown(), nullptr) << "the locked setting cannot be enabled from a notice";
}

TEST_F(TerminalNoticeTest, WindowScreenshotWithTheNoticeAndEveryControlNamed) {
  option("");
  TerminalTabPage& tabs = makePage({{"id", "123456789"}});
  tabs.addNewTerminal("123456789");
  call("new_terminal", R"({"id":"987654321"})");
  blocked("123456789_1", "copied text");
  tabs.resize(900, 520);
  tabs.show();
  clock.advance(std::chrono::milliseconds(200));
  QCoreApplication::processEvents();
  ASSERT_NE(tabs.clipboardNotice().shown(), nullptr);
  EXPECT_TRUE(tabs.clipboardNotice().shown()->isVisible());
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&tabs), QStringList());
  const QImage shot = testkit::saveScreenshot(tabs, "terminal_window_clipboard_notice");
  EXPECT_EQ(shot.size(), QSize(900, 520));
}

}  // namespace
}  // namespace vantor::ui
