// test-label: ui
// The connection manager window offscreen on the stand-in core and the manual clock: waiting
// view, the card's panel per approve mode and state, the permission board per kind of session
// and privacy-mode support, the 120 ms guard against the remote user's clicks, and the column
// widths.
#include "ui/desktop/pages/server_page.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>

#include <functional>
#include <vector>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_cm_client.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/widgets/avatar.h"
#include "ui/common/widgets/chat_page.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/small_buttons.h"
#include "ui/models/chat_model.h"
#include "ui/models/cm_file_model.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

// The page's clients come without clipboard unless `more` gives it.
QString clientText(int id, const QString& peer, bool authorized, const QJsonObject& more = {}) {
  // The defaults go in first and `more` is laid over them, because QJsonObject::insert replaces
  // the value of a key that is already there. A test can therefore turn the clipboard on by
  // passing the key itself, or add fields such as "avatar".
  QJsonObject fields{{"clipboard", false}};
  for (auto it = more.begin(); it != more.end(); ++it) fields.insert(it.key(), it.value());
  const QJsonObject json = testkit::cmClientJson(id, peer, authorized, fields);
  // The record is returned as text because add() passes it in the event's "client" field, and the
  // reload tests join several such texts with commas between "[" and "]" to make the core's list.
  return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Each test gets its own clock, window context, core bridge and page. A test scripts what the core
// will answer, opens the page, feeds events in through the models and then settles the loop. Timed
// behaviour moves on when the test advances the clock, so no test waits in real time for a delay.
class ServerPageTest : public ::testing::Test {
 protected:
  // The QApplication has to exist before any widget is built. The replies are scripted after the
  // reset and the init, so they are in place when open() builds the page.
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::waitFor(ffi.init());
    // An empty client list makes the page open on its waiting view. Tests that want connections
    // present from the start script this reply again before they call open().
    fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({std::string("[]")})});
    // One privacy-mode implementation is enough for the board's fifth icon. The permission test
    // later scripts an empty list to see that icon left out.
    fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText("[\"privacy_mode_impl_virtual_display\"]"));
    fake::scriptSync("wire_main_get_local_option", fake::syncText(""));
    fake::scriptSync("wire_main_get_buildin_option", fake::syncText(""));
  }
  // The page refers to the context and to `ffi`, so it goes first while both still exist. The
  // final settle lets work that is still queued finish before the fixture's members are destroyed.
  void TearDown() override {
    page.reset();
    // The page's bundle stays with the window; it goes before the window's side of the core.
    context.registry().remove<FFI>();
    fake::settle();
  }
  // The assignment builds the new page before it destroys the one `page` held. Tests that open
  // more than once therefore call page.reset() first, so that two pages never share the context.
  // At 300 px there is room for the card alone, so tests about the side page widen the window or
  // toggle the page open.
  void open() {
    page = std::make_unique<DesktopServerPage>(context, nullptr, &ffi);
    page->resize(300, 490);
    // The manager is told which widget carries its dialogs before anything can ask for one; the
    // no-device box and the close confirmation are later counted on this same manager.
    OverlayDialogManager::of(context).setOverlayState(page.get());
    page->show();
    fake::settle();
  }
  // The client enters as an "add_connection" event, the way the core announces one, so the model,
  // the tab and the card are all built by the code under test. Sending an ID that is already
  // listed updates or replaces that client instead of adding a second one.
  void add(const QString& client) {
    ServerModel::of(context).addConnection({{"name", "add_connection"}, {"client", client}});
    fake::settle();
  }
  template <class W>
  W* find(const QString& name) {
    // The search covers the whole page at any depth. Cards share object names, so with several
    // connections a test should look on the card it means; names that carry the connection's ID,
    // such as "cm_unread_1", can be looked up here.
    return page->findChild<W*>(name);
  }
  bool shown(const QString& name) {
    QWidget* w = find<QWidget>(name);
    // isVisibleTo asks whether the widget would show if the page did, so the answer does not
    // depend on the state of the page's own window. False means either hidden or missing, so a
    // test that cares which must also check the pointer.
    return w && w->isVisibleTo(page.get());
  }

  // The order of these members matters. The context takes the clock's address, `ffi` takes the
  // context, and the page takes both. Members are destroyed in reverse order, so each one outlives
  // those that refer to it.
  testkit::ManualUiClock clock;
  // The connection manager is the only window of its process: window 0.
  WindowContext context{0, AppType::kCm, {}, bridge::processSymbols(), &clock};
  PlatformFfi ffi{context, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
  std::unique_ptr<DesktopServerPage> page;
};

TEST(CmWidths, CardKeepsThreeHundredAndTheSideTakesTheRest) {
  struct Case {
    int available, card, side;
  };
  // With 690 available the side keeps its 400 and the card gives way to 290, and with 660 the card
  // goes down to 260. With 1000 the card stops at 300 and the side takes 700. With 300 or less
  // there is no side, and with 240 the card is still given 300, more than there is.
  for (const Case& c : std::vector<Case>{{690, 290, 400}, {700, 300, 400}, {300, 300, 0}, {280, 280, 0},
                                         {260, 260, 0}, {240, 300, 0}, {1000, 300, 700}, {660, 260, 400}}) {
    const CmWidths w = cmWidths(c.available);
    EXPECT_EQ(w.card, c.card) << c.available;
    EXPECT_EQ(w.side, c.side) << c.available;
  }
  EXPECT_EQ(ConnectionCard::elapsedText(0), "00:00:00");
  // 90061 s is 25 h (90000 s) plus 1 min and 1 s. The hours run on past 24 instead of turning into
  // days.
  EXPECT_EQ(ConnectionCard::elapsedText(90061), "25:01:01");
}

TEST_F(ServerPageTest, WaitingUntilAClientThenItsCardWithTheRightButtons) {
  struct Case {
    std::string approve;
    QJsonObject more;
    bool authorized;
    std::vector<QString> buttons;
  };
  // `buttons` is the full set a card may have. "gone" is a mark for the loop below, which then
  // ends the connection while keeping its card. The last case is an accepted client that is also
  // calling, so the call's two buttons stand beside the usual ones.
  const std::vector<Case> cases = {
      {"", {}, false, {"cm_accept", "cm_cancel"}},
      {"password", {}, false, {"cm_cancel"}},
      {"click", {}, true, {"cm_disconnect"}},
      {"", {{"gone", true}}, true, {"cm_close"}},
      {"", {{"from_switch", true}, {"incoming_voice_call", true}}, true,
       {"cm_accept_voice_call", "cm_dismiss_voice_call", "cm_switch_sides", "cm_disconnect"}},
  };
  // Every name is checked in every case, so a button too many fails as surely as one missing.
  // "cm_stop_voice_call" belongs to no case here and must never turn up.
  const std::vector<QString> all = {"cm_accept", "cm_cancel", "cm_disconnect", "cm_close", "cm_accept_voice_call",
                                    "cm_dismiss_voice_call", "cm_switch_sides", "cm_stop_voice_call"};
  int id = 1;
  for (const Case& c : cases) {
    fake::scriptRepliesFor("wire_main_get_option", {"approve-mode"}, {fake::ok({c.approve})});
    open();
    EXPECT_TRUE(shown("cm_waiting"));
    // The approve mode has to reach the model before the client is added, so that the card is
    // built for the mode of this case.
    fake::waitFor(ServerModel::of(context).updatePasswordModel());
    add(clientText(id, "peer-" + QString::number(id), c.authorized, c.more));
    // Closing with "false" ends the connection but leaves its client and tab in place, which the
    // two size checks below rely on. Closing with "true", at the end of the loop, takes both away
    // so that the next round opens on the waiting view again.
    if (c.more.contains("gone")) ServerModel::of(context).onClientRemove({{"id", QString::number(id)}, {"close", "false"}});
    ASSERT_EQ(ServerModel::of(context).clients().size(), 1u);
    ASSERT_EQ(ServerModel::of(context).tabController().length(), 1);
    EXPECT_FALSE(shown("cm_waiting"));
    QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
    ASSERT_NE(card, nullptr);
    for (const QString& name : all) {
      const bool expected = std::find(c.buttons.begin(), c.buttons.end(), name) != c.buttons.end();
      // This asks whether the button exists on the card at all, not whether it is visible, so a
      // button that was built and then hidden would fail the cases that leave it out.
      EXPECT_EQ(card->findChild<QPushButton*>(name) != nullptr, expected) << c.approve << " " << name.toStdString();
    }
    ServerModel::of(context).onClientRemove({{"id", QString::number(id)}, {"close", "true"}});
    page.reset();
    ++id;
  }
}

TEST_F(ServerPageTest, PermissionBoardPerKindAndPrivacySupport) {
  struct Case {
    QJsonObject more;
    bool board;
    int icons;
  };
  // A camera session does have a board, but without any permission button on it, so the board and
  // its icons are checked apart. Terminal, file transfer, port forward and ended connections have
  // no board.
  const std::vector<Case> cases = {
      {{}, true, 5},
      {{{"is_view_camera", true}}, true, 0},
      {{{"is_terminal", true}}, false, 0},
      {{{"is_file_transfer", true}}, false, 0},
      {{{"port_forward", "host:22"}}, false, 0},
      {{{"gone", true}}, false, 0},
  };
  open();
  int id = 1;
  for (const Case& c : cases) {
    add(clientText(id, "peer-" + QString::number(id), true, c.more));
    if (c.more.contains("gone")) ServerModel::of(context).onClientRemove({{"id", QString::number(id)}, {"close", "false"}});
    QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QWidget*>("cm_permissions") != nullptr, c.board) << id;
    int icons = 0;
    // Buttons are counted by the prefix of their name, since the card has other tool buttons too,
    // such as "cm_side_toggle", which are not permissions.
    for (QToolButton* b : card->findChildren<QToolButton*>())
      if (b->objectName().startsWith("cm_perm_")) ++icons;
    EXPECT_EQ(icons, c.icons) << id;
    ++id;
  }
  // Without a privacy-mode implementation the fifth icon is missing.
  fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText("[]"));
  // The changed reply is checked on a card added after it was scripted. ID 50 keeps clear of the
  // loop's 1 to 6.
  add(clientText(50, "peer-50", true));
  QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
  EXPECT_EQ(card->findChild<QToolButton*>("cm_perm_privacy_mode"), nullptr);
  EXPECT_NE(card->findChild<QToolButton*>("cm_perm_keyboard"), nullptr);
  // The two tooltips show both states of a permission: clientText() turns the clipboard off and
  // leaves the keyboard as the fixture gives it.
  EXPECT_EQ(card->findChild<QToolButton*>("cm_perm_keyboard")->toolTip(), "Enable keyboard/mouse: ON");
  EXPECT_EQ(card->findChild<QToolButton*>("cm_perm_clipboard")->toolTip(), "Enable clipboard: OFF");
}

TEST_F(ServerPageTest, AButtonPressedJustAfterTheRemoteUsersClickDoesNothing) {
  struct Case {
    double remoteBeforeMs;  // the remote user's last click, before the local one
    std::string allowRemote;
    bool accepted;
  };
  // A remote click 50 ms ago, or in the same millisecond, blocks the press, while one 500 ms ago
  // lets it through. With "Y" for the option, the 50 ms that blocked the first case no longer
  // matter.
  const std::vector<Case> cases = {{50, "", false}, {0, "", false}, {500, "", true}, {50, "Y", true}};
  int id = 1;
  open();
  for (const Case& c : cases) {
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-remote-cm-modification"}, fake::syncText(c.allowRemote));
    add(clientText(id, "peer-" + QString::number(id), false));
    // The remote click's time is counted back from the manual clock, so the distance is exact: 50
    // means 50 ms before the local press, however long the test takes to run.
    const double remote = static_cast<double>(clock.unixMillis()) - c.remoteBeforeMs;
    fake::scriptReplies("wire_cm_get_click_time", {fake::ok({remote})});
    QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
    // The press does not answer the request by itself. The first settle lets the question for the
    // remote click time go out and come back, the 120 ms let the guard's wait run out, and the
    // second settle runs what was waiting for that.
    card->findChild<QPushButton*>("cm_accept")->click();
    fake::settle();
    clock.advance(Millis{120});
    fake::settle();
    // The recorded calls pile up over the rounds of this loop, so an answer counts for this round
    // when its first argument is this round's connection ID. Without that test an earlier accepted
    // case would pass for this one.
    bool answered = false;
    for (const fake::Call& call : fake::callsOf("wire_cm_login_res"))
      if (call.args.front() == std::to_string(id)) answered = true;
    EXPECT_EQ(answered, c.accepted) << c.remoteBeforeMs << " " << c.allowRemote;
    EXPECT_EQ(ServerModel::of(context).client(id)->authorized, c.accepted);
    ++id;
  }
}

// The guard's wait lets the core's events in first: a connection removed meanwhile takes its
// card along, and the button pressed on it is dropped.
TEST_F(ServerPageTest, AButtonOfACardRemovedDuringTheGuardsWaitDoesNothing) {
  open();
  add(clientText(1, "peer-1", false));
  // The remote click is 500 ms old, which lets a press through in the test above. If no answer is
  // sent here, the removed card is the reason and not the guard.
  fake::scriptReplies("wire_cm_get_click_time", {fake::ok({static_cast<double>(clock.unixMillis()) - 500})});
  // A QPointer turns null when its widget is destroyed, so the test can see that the card is
  // really gone before the wait ends.
  QPointer<QWidget> card = ServerModel::of(context).tabController().tabs().back().page.data();
  card->findChild<QPushButton*>("cm_accept")->click();
  fake::settle();
  ServerModel::of(context).onClientRemove({{"id", "1"}, {"close", "true"}});
  fake::settle();
  // Ordinary event processing can leave deleteLater() requests pending, so the deferred deletions
  // are delivered by name. Otherwise the card could still be alive when the clock moves on, and
  // the test would miss the case it is for.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(card);
  clock.advance(Millis{120});
  fake::settle();
  EXPECT_TRUE(fake::callsOf("wire_cm_login_res").empty());
}

// Two taps on a permission before the guard lets the first through: each one turns the
// permission from what it is when it runs, so the second undoes the first.
TEST_F(ServerPageTest, TwoQuickTapsOnAPermissionTurnItOnAndOffAgain) {
  open();
  add(clientText(1, "peer-1", true));
  ASSERT_FALSE(ServerModel::of(context).client(1)->clipboard);
  fake::scriptReplies("wire_cm_get_click_time", {fake::ok({static_cast<double>(clock.unixMillis()) - 500})});
  QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
  auto* icon = card->findChild<QToolButton*>("cm_perm_clipboard");
  ASSERT_NE(icon, nullptr);
  // Both clicks come before the loop turns, so the second is made while the first is still waiting
  // and the clipboard is still off. If the new value were fixed at the click, both would ask for
  // "on".
  icon->click();
  icon->click();
  fake::settle();
  clock.advance(Millis{120});
  fake::settle();
  std::vector<std::string> sent;
  // The arguments of each call are joined into one line so that the two calls can be compared
  // whole. They must differ, and "false" in the second shows that the order was on, then off.
  for (const fake::Call& call : fake::callsOf("wire_cm_switch_permission")) {
    std::string line;
    for (const std::string& arg : call.args) line += arg + " ";
    sent.push_back(line);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0], sent[1]) << sent[0];
  EXPECT_NE(sent[1].find("false"), std::string::npos) << sent[1];
  EXPECT_FALSE(ServerModel::of(context).client(1)->clipboard);
  // The icon is looked up again rather than reused, so the check holds even if the card has
  // rebuilt its board after the change.
  auto* shownIcon = card->findChild<QToolButton*>("cm_perm_clipboard");
  ASSERT_NE(shownIcon, nullptr);
  EXPECT_EQ(shownIcon->toolTip(), "Enable clipboard: OFF");
}

TEST_F(ServerPageTest, SidePageOnlyWhenWide) {
  open();
  add(clientText(1, "peer-1", true));
  // 690 splits into 290 for the card and 400 for the side, and 300 leaves the card alone. Going
  // from wide to narrow also shows that the side page is taken away again once it has been in
  // view.
  for (int width : {690, 300}) {
    page->resize(width, 490);
    fake::settle();
    const CmWidths w = page->manager()->widths();
    EXPECT_EQ(w.card, width == 690 ? 290 : 300);
    EXPECT_EQ(page->manager()->sidePage()->isVisibleTo(page.get()), width == 690);
  }
}

TEST_F(ServerPageTest, WaitingAndAuthorisedWindowsAreNamedForScreenReaders) {
  open();
  page->resize(300, 490);
  fake::settle();
  EXPECT_TRUE(testkit::saveScreenshot(page->grab().toImage(), "cm_waiting"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});

  add(clientText(1, "peer-1", false));
  EXPECT_TRUE(testkit::saveScreenshot(page->grab().toImage(), "cm_request"));
  // The same ID comes a second time, now authorised, so this client's request turns into an
  // accepted connection instead of a second card.
  ServerModel::of(context).addConnection(
      {{"name", "add_connection"}, {"client", clientText(1, "peer-1", true)}});
  clock.advance(Millis{3000});
  fake::settle();
  page->resize(690, 490);
  fake::settle();
  EXPECT_TRUE(testkit::saveScreenshot(page->grab().toImage(), "cm_authorised"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
}

// The desktop's font can be larger than the test's default: the card's buttons grow to hold
// their text, and the waiting line shrinks or ends in an ellipsis instead of running off the card.
TEST_F(ServerPageTest, ALargerDesktopFontStillFitsTheCardsButtonsAndItsWaitingLine) {
  // The font belongs to the whole application, which other tests in the process share, so the old
  // one is kept and put back at the end. The larger one is set before open() so that the page is
  // built with it.
  const QFont before = QApplication::font();
  QFont large = before;
  large.setPixelSize(20);
  QApplication::setFont(large);
  fake::scriptRepliesFor("wire_main_get_option", {"approve-mode"}, {fake::ok({std::string("click")})});
  open();
  add(clientText(1, "peer-1", false));
  QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
  ASSERT_NE(card, nullptr);
  for (const char* name : {"cm_accept", "cm_cancel"}) {
    auto* button = card->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    // The style's margin takes 4 px on each side of the button's face.
    EXPECT_GE(button->height() - 8, button->fontMetrics().height()) << name;
  }
  auto* state = card->findChild<FittingLabel*>("cm_state");
  ASSERT_NE(state, nullptr);
  // text() keeps the full line while shownText() is what is drawn, perhaps cut short. The wording
  // is checked on the first and the width on the second.
  EXPECT_TRUE(state->text().startsWith("Request access to your device"));
  // The label may draw smaller than its own font says, so the width is measured at the pixel size
  // it really uses. Measuring with font() alone could fail a line that fits.
  QFont shown = state->font();
  shown.setPixelSize(state->fontPixelSize());
  EXPECT_LE(QFontMetrics(shown).horizontalAdvance(state->shownText()), state->contentsRect().width());
  QApplication::setFont(before);
}

// A one-pixel PNG as the client's "avatar".
const char* kAvatar =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

TEST_F(ServerPageTest, HeaderShowsTheAvatarOrTheInitialAndTheBoardDrawsPictures) {
  open();
  add(clientText(1, "peer-1", true, {{"avatar", kAvatar}}));
  add(clientText(2, "peer-2", true, {{"name", ""}}));
  // An avatar that cannot be read as a picture falls back to the name's initial, as a missing one
  // does, and the initial is made upper case: "émile" gives "É".
  add(clientText(3, "peer-3", true, {{"avatar", "not a picture"}, {"name", "émile"}}));
  // A first character outside the basic plane is two UTF-16 units, and an accent may follow it.
  add(clientText(4, "peer-4", true, {{"name", "\U0001F600 ben"}}));
  add(clientText(5, "peer-5", true, {{"name", "e\u0301mile"}}));
  // Tabs stand in the order the clients were added, so the index is the ID less one: card(0)
  // belongs to peer-1.
  const auto card = [&](int index) { return ServerModel::of(context).tabController().tabs()[index].page; };
  auto* picture = dynamic_cast<AvatarView*>(card(0)->findChild<QWidget*>("cm_avatar"));
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->fellBack());
  // The size is that of the one-pixel PNG, so the view holds the decoded picture and not a drawn
  // replacement.
  EXPECT_EQ(picture->image().size(), QSize(1, 1));
  for (const auto& [index, initial] :
       std::vector<std::pair<int, QString>>{{1, "?"}, {2, "É"}, {3, "\U0001F600"}, {4, "E\u0301"}}) {
    auto* letter = card(index)->findChild<QLabel*>("cm_avatar_initial");
    ASSERT_NE(letter, nullptr) << index;
    EXPECT_EQ(letter->text(), initial);
  }
  for (const char* name : {"keyboard", "clipboard", "file", "restart", "privacy_mode"}) {
    auto* icon = card(0)->findChild<QToolButton*>(QString("cm_perm_") + name);
    ASSERT_NE(icon, nullptr) << name;
    EXPECT_TRUE(icon->text().isEmpty()) << name;
    EXPECT_FALSE(icon->icon().pixmap(30, 30).isNull()) << name;
  }
  auto* side = card(0)->findChild<QToolButton*>("cm_side_toggle");
  ASSERT_NE(side, nullptr);
  EXPECT_FALSE(side->icon().pixmap(24, 24).isNull());
}

TEST_F(ServerPageTest, ThePeersNameIdAndForwardedPortShowAsTheyAreNotAsMarkup) {
  open();
  const QString name = "<img src=\"x.png\"><b>Your admin</b>";
  // The peer's ID carries markup as well as its name, because both come from the other side and
  // both are shown on the card.
  add(clientText(1, "<u>1</u>", false, {{"name", name}}));
  add(clientText(2, "peer-2", true, {{"name", "<i>fwd</i>"}, {"port_forward", "<b>host</b>:22"}}));
  // The whole page is searched, so the tab bar and the second card's forwarded port are covered
  // along with the first card's header.
  for (const char* markup : {"<img", "<b>", "<u>", "<i>"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(page.get(), markup).join("\n").toStdString(), "") << markup;
  }
  QWidget* card = ServerModel::of(context).tabController().pageByKey("1");
  ASSERT_NE(card, nullptr);
  auto* shownName = card->findChild<QLabel*>("cm_name");
  ASSERT_NE(shownName, nullptr);
  EXPECT_EQ(testkit::shownText(shownName->text(), shownName->textFormat()).toStdString(), name.toStdString());
  // A tooltip has no text format setting, and Qt shows it as rich text when it looks like markup.
  // It therefore has to be escaped even where the label itself is plain text.
  EXPECT_EQ(testkit::shownText(shownName->toolTip()).toStdString(), name.toStdString());
}

TEST_F(ServerPageTest, WaitingViewHasTheAppIconAndADragArea) {
  open();
  auto* icon = find<QLabel>("cm_app_icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  EXPECT_TRUE(shown("cm_drag_area"));
  EXPECT_GT(find<QWidget>("cm_drag_area")->width(), 100);
}

TEST_F(ServerPageTest, AReloadKeepsTheCardsOfClientsThatStayAndShowsTheirNewRecords) {
  open();
  add(clientText(1, "peer-1", true));
  add(clientText(2, "peer-2", false));
  DesktopTabController& tabs = ServerModel::of(context).tabController();
  // These pointers follow the card widgets themselves. After a reload they tell a card that was
  // kept from a new one built under the same key.
  QPointer<QWidget> first = tabs.pageByKey("1"), second = tabs.pageByKey("2");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(second->findChild<QPushButton*>("cm_accept"));
  clock.advance(Millis{3000});
  fake::settle();
  ASSERT_EQ(static_cast<ConnectionCard*>(first.data())->elapsedSeconds(), 3);

  // The core's list: the first stays, the second was accepted meanwhile, a third came.
  const auto reload = [this](const QStringList& clients) {
    fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({("[" + clients.join(",") + "]").toStdString()})});
    fake::waitFor(ServerModel::of(context).updateClientState());
    // The tab's page changes after a delay on the manual clock, so the clock has to pass
    // kPageJumpDelay before the selected card can be in view. The deferred deletions that follow
    // let dropped cards turn their QPointers null.
    clock.advance(DesktopTabController::kPageJumpDelay);
    fake::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  reload({clientText(1, "peer-1", true), clientText(2, "peer-2", true), clientText(3, "peer-3", false)});
  ASSERT_EQ(tabs.length(), 3);
  // Comparing the pointers shows that the card was kept. A card built again for the same client
  // would also start its elapsed time afresh, which the next check would catch.
  EXPECT_EQ(tabs.pageByKey("1"), first.data());
  EXPECT_EQ(static_cast<ConnectionCard*>(first.data())->elapsedSeconds(), 3) << "its time goes on";
  ASSERT_EQ(tabs.pageByKey("2"), second.data());
  EXPECT_FALSE(second->findChild<QPushButton*>("cm_accept")) << "the kept card shows the accepted record";
  EXPECT_TRUE(second->findChild<QPushButton*>("cm_disconnect"));
  ASSERT_TRUE(tabs.pageByKey("3"));
  EXPECT_TRUE(tabs.pageByKey("3")->isVisibleTo(page.get())) << "the last one is selected";

  // Clients missing from the core's new list lose their cards, even though no removal event was
  // sent for them.
  reload({clientText(3, "peer-3", false)});
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(tabs.length(), 1);
}

// A reload that leaves another tab selected (the selected client went; its cards stay) brings
// that client's chat, file log and title along, as a new card does: the chat must not go on
// showing, and sending to, the client that went.
TEST_F(ServerPageTest, AReloadThatMovesTheSelectionBringsTheSelectedClientsChat) {
  open();
  for (int id : {1, 2, 3}) {
    add(clientText(id, "peer-" + QString::number(id), true, {{"is_file_transfer", id == 3}}));
    clock.advance(Millis{50});
    fake::settle();
  }
  DesktopTabController& tabs = ServerModel::of(context).tabController();
  // The registry hands out the chat model by its base type. The cast to the connection manager's
  // own model gives null if another kind is installed, and the check below stops the test there.
  auto* chat = dynamic_cast<SessionChatModel*>(&context.registry().find<FFI>()->chatModel());
  ASSERT_NE(chat, nullptr);
  CmFileModel& files = context.registry().find<FFI>()->cmFileModel();
  // The tab controller's jumpTo takes an index, so 1 is the second tab, client 2.
  // ServerModel::jumpTo, used in the unread test, takes a connection ID instead.
  tabs.jumpTo(1);
  clock.advance(Millis{50});
  fake::settle();
  ASSERT_EQ(chat->currentKey().connId, 2);

  fake::scriptReplies("wire_cm_get_clients_state",
                      {fake::ok({("[" + clientText(1, "peer-1", true) + "," +
                                  clientText(3, "peer-3", true, {{"is_file_transfer", true}}) + "]")
                                     .toStdString()})});
  fake::waitFor(ServerModel::of(context).updateClientState());
  clock.advance(Millis{50});
  fake::settle();
  // With client 2 gone, client 3 moves from index 2 to index 1. The selected index is 1 both
  // before and after, yet the client behind it has changed, so a check of the index alone would
  // miss that the chat must follow.
  ASSERT_EQ(tabs.selected(), 1);
  ASSERT_EQ(tabs.tabs()[1].key, "3");
  EXPECT_EQ(chat->currentKey().connId, 3);
  EXPECT_EQ(chat->currentKey().peerId, "peer-3");
  EXPECT_EQ(files.currentLog(), files.logOf(3));
}

TEST_F(ServerPageTest, ChatFromAPeerNotInViewCountsOnItsTabUntilTheTabIsSelected) {
  open();
  add(clientText(1, "peer-1", true));
  add(clientText(2, "peer-2", true));
  auto* chat = dynamic_cast<SessionChatModel*>(&context.registry().find<FFI>()->chatModel());
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(chat->isConnManager());
  // The operator is typing to peer-2, so peer-1's line waits on its tab.
  ServerModel::of(context).jumpTo(2);
  fake::settle();
  chat->setInput(ChatInput{.hasFocus = [] { return true; }});
  fake::waitFor(chat->receiveMessage(1, "hello from one"));
  fake::waitFor(chat->receiveMessage(1, "and again"));
  fake::settle();
  ASSERT_NE(chat->conversation(MessageKey{"peer-1", 1}), nullptr);
  EXPECT_EQ(chat->conversation(MessageKey{"peer-1", 1})->messages.size(), 2u);
  EXPECT_EQ(ServerModel::of(context).client(1)->unreadCount, 2);
  auto* badge = find<QLabel>("cm_unread_1");
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisibleTo(page.get()));
  EXPECT_EQ(badge->text(), "2");
  // The other tab's badge exists but is hidden. The messages are counted for the connection that
  // sent them, not for the tab in view.
  EXPECT_FALSE(find<QLabel>("cm_unread_2")->isVisibleTo(page.get()));

  ServerModel::of(context).jumpTo(1);
  fake::settle();
  clock.advance(Millis{50});
  fake::settle();
  EXPECT_EQ(ServerModel::of(context).client(1)->unreadCount, 0);
  EXPECT_FALSE(find<QLabel>("cm_unread_1")->isVisibleTo(page.get()));
  EXPECT_EQ(chat->currentKey(), (MessageKey{"peer-1", 1}));
  chat->setInput(ChatInput{});
}

// A client that disconnects while its chat is in view: the chat turns read-only at once, since
// a line typed to it now could not reach it.
TEST_F(ServerPageTest, TheChatOfAClientThatDisconnectsTurnsReadOnlyAtOnce) {
  open();
  // The wide window puts the side page in view before the client arrives, so the chat's input can
  // be checked for visibility both before and after the disconnect.
  page->resize(690, 490);
  add(clientText(1, "peer-1", true));
  clock.advance(Millis{50});
  fake::settle();
  auto* chat = page->manager()->sidePage()->findChild<ChatPage*>();
  ASSERT_NE(chat, nullptr);
  EXPECT_FALSE(chat->readOnly());
  EXPECT_TRUE(chat->input()->isVisibleTo(page.get()));

  ServerModel::of(context).onClientRemove({{"id", "1"}, {"close", "false"}});
  fake::settle();
  // The chat page is looked up again after the disconnect, so the test holds whether the side page
  // changes it in place or builds another.
  chat = page->manager()->sidePage()->findChild<ChatPage*>();
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(chat->readOnly());
  EXPECT_FALSE(chat->input()->isVisibleTo(page.get()));
}

// A connection that arrives is the one in view: the chat the operator types into and the file
// log follow its card, not the card shown before it.
TEST_F(ServerPageTest, ANewConnectionsCardTakesTheChatAndTheFileLog) {
  open();
  auto* chat = dynamic_cast<SessionChatModel*>(&context.registry().find<FFI>()->chatModel());
  ASSERT_NE(chat, nullptr);
  CmFileModel& files = context.registry().find<FFI>()->cmFileModel();
  add(clientText(1, "peer-1", true));
  clock.advance(Millis{50});
  fake::settle();
  add(clientText(2, "peer-2", true, {{"is_file_transfer", true}}));
  clock.advance(Millis{50});
  fake::settle();
  // Index 1 is client 2, which nobody selected: its arrival moved the selection there.
  ASSERT_EQ(ServerModel::of(context).tabController().selected(), 1);
  EXPECT_EQ(chat->currentKey().peerId, "peer-2");
  EXPECT_EQ(chat->currentKey().connId, 2);
  EXPECT_EQ(files.currentLog(), files.logOf(2));

  ChatMessage typed;
  typed.text = "hello";
  chat->send(typed);
  fake::settle();
  std::vector<std::string> sentTo;
  // The first argument of each sent chat call is the connection ID. Comparing the whole list shows
  // that the line went out once, to client 2, and not to client 1 as well.
  for (const fake::Call& call : fake::callsOf("wire_cm_send_chat")) sentTo.push_back(call.args.at(0));
  EXPECT_EQ(sentTo, std::vector<std::string>{"2"});
}

// A connection that needed no approval minimises the window after a while, unless the operator
// is using it: a press on any of its cards' controls counts.
TEST_F(ServerPageTest, APressOnACardsButtonKeepsTheWindowFromMinimising) {
  open();
  add(clientText(1, "peer-1", true));
  ASSERT_TRUE(ServerModel::of(context).cmHiddenTimerRunning());
  auto* toggle = find<QToolButton>("cm_side_toggle");
  ASSERT_NE(toggle, nullptr);
  // The press goes straight to the button without a click, and the timer is checked before the
  // release. That shows the press alone is enough to stop the timer.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), toggle->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(toggle, &press);
  EXPECT_FALSE(ServerModel::of(context).cmHiddenTimerRunning());
  // Let go outside the button: nothing is clicked.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-5, -5), toggle->mapToGlobal(QPointF(-5, -5)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(toggle, &release);
}

// A language change builds the window's page again: the conversations and the file logs of the
// connections stay with it.
TEST_F(ServerPageTest, APageBuiltAgainKeepsTheChatsAndTheFileLogs) {
  const QString listed = "[" + clientText(1, "peer-1", true) + "," +
                         clientText(2, "peer-2", true, {{"is_file_transfer", true}}) + "]";
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({listed.toStdString()})});
  open();
  clock.advance(Millis{50});
  fake::settle();
  // The model is fetched from the registry at each use, so no pointer is carried over from the
  // first page to the second.
  const auto chatOf = [&] { return dynamic_cast<SessionChatModel*>(&context.registry().find<FFI>()->chatModel()); };
  ASSERT_NE(chatOf(), nullptr);
  fake::waitFor(chatOf()->receiveMessage(1, "hello manager"));
  // The event's "create_dir" field holds JSON as text, not as a nested object. Its connId decides
  // whose log gets the line, here client 2's.
  const QJsonObject made{{"id", 7}, {"connId", 2}, {"path", "/tmp/new"}, {"dir", true}};
  context.registry().find<FFI>()->cmFileModel().onFileTransferLog(
      {{"name", "cm_file_transfer_log"},
       {"create_dir", QString::fromUtf8(QJsonDocument(made).toJson(QJsonDocument::Compact))}});
  fake::settle();

  // The second page loads the client list for itself, so the same list is scripted again. The old
  // page is destroyed before the new one is built, so whatever is found afterwards was kept
  // outside the page.
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({listed.toStdString()})});
  page.reset();
  open();
  clock.advance(Millis{50});
  fake::settle();
  ASSERT_EQ(ServerModel::of(context).clients().size(), 2u);
  ASSERT_NE(chatOf(), nullptr);
  const MessageBody* said = chatOf()->conversation(MessageKey{"peer-1", 1});
  ASSERT_NE(said, nullptr) << "the conversation is gone";
  ASSERT_EQ(said->messages.size(), 1u);
  EXPECT_EQ(said->messages[0].text, "hello manager");
  std::shared_ptr<CmFileLogTable> log = context.registry().find<FFI>()->cmFileModel().logOf(2);
  ASSERT_NE(log, nullptr) << "the file log is gone";
  EXPECT_EQ(log->rows().size(), 1u);
}

// The window minimises once a request is accepted, and 3 s after a login that needed no
// approval. What then needs the local user brings it back: another request, a chat line, an
// incoming call. Showing a minimised window alone leaves it minimised.
TEST_F(ServerPageTest, AMinimisedWindowComesBackForARequestAChatLineAndAnIncomingCall) {
  QWidget frame;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  host.adoptMainWindow(&frame, {});
  // The host is set before open(), so the page finds it when it is built. `frame` is the window
  // whose minimised state the test watches.
  context.setWindowHost(&host);
  // The page leaves the host's channel when it goes: before the host does.
  struct Leave {
    std::function<void()> leave;
    // Running this from a destructor covers an early return from a failed ASSERT too. Locals go in
    // reverse order, so the page leaves and the context forgets the host while `host` and `frame`
    // still exist.
    ~Leave() { leave(); }
  } leave{[this] {
    page.reset();
    context.setWindowHost(nullptr);
  }};
  open();
  frame.show();
  add(clientText(1, "peer-1", true));
  clock.advance(ServerModel::kCmHiddenDelay);
  fake::settle();
  EXPECT_TRUE(frame.isMinimized()) << "the login that needed no approval";
  auto* chat = dynamic_cast<SessionChatModel*>(&context.registry().find<FFI>()->chatModel());
  ASSERT_NE(chat, nullptr);
  struct Case {
    const char* what;
    std::function<void()> happen;
  };
  // The cases run one after another on the same page, so client 2's request is still waiting when
  // the chat line and the call arrive. The call comes as an update to client 1, not as a new
  // connection.
  const std::vector<Case> cases = {
      {"a request", [&] { add(clientText(2, "peer-2", false)); }},
      {"a chat line", [&] { fake::waitFor(chat->receiveMessage(1, "are you there")); }},
      {"an incoming call",
       [&] {
         ServerModel::of(context).updateVoiceCallState(
             {{"client", clientText(1, "peer-1", true, {{"incoming_voice_call", true}})}});
       }},
  };
  for (const Case& c : cases) {
    // The window is minimised again for each case, so a restore left over from the case before
    // cannot pass for this one.
    frame.showMinimized();
    c.happen();
    fake::settle();
    EXPECT_FALSE(frame.isMinimized()) << c.what;
    EXPECT_TRUE(frame.isVisible()) << c.what;
  }
}

// A login that takes the place of an ended card under the same ID is another connection: it
// starts with an empty file log, not with what the ended one's peer did.
TEST_F(ServerPageTest, AConnectionReplacingAnEndedCardStartsWithAnEmptyFileLog) {
  open();
  add(clientText(4, "peer-4", true, {{"is_file_transfer", true}}));
  clock.advance(Millis{50});
  fake::settle();
  CmFileModel& files = context.registry().find<FFI>()->cmFileModel();
  const QJsonObject record{{"connId", 4},     {"id", 1},           {"dataSource", "/tmp/a"}, {"isRemote", false},
                           {"totalSize", 10}, {"finishedSize", 10}, {"transferred", 10},      {"done", true}};
  // The finished transfer gives the first connection one row. Without it, an empty log after the
  // replacement would prove nothing.
  files.onFileTransferLog({{"name", "cm_file_transfer_log"},
                           {"transfer", QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))}});
  fake::settle();
  ASSERT_NE(files.logOf(4), nullptr);
  ASSERT_EQ(files.logOf(4)->rows().size(), 1u);
  // The card stays after this, so ID 4 is still taken when peer-9 arrives under it. The peer ID
  // check further down makes sure the new record has really taken its place.
  ServerModel::of(context).onClientRemove({{"id", "4"}, {"close", "false"}});
  add(clientText(4, "peer-9", true, {{"is_file_transfer", true}}));
  clock.advance(Millis{50});
  fake::settle();
  ASSERT_EQ(ServerModel::of(context).client(4)->peerId, "peer-9");
  ASSERT_NE(files.logOf(4), nullptr);
  EXPECT_TRUE(files.logOf(4)->rows().empty());
}

TEST_F(ServerPageTest, AFileLogLineCountsAsUnreadOnlyWhileItsSidePageIsOutOfView) {
  open();
  add(clientText(4, "peer-4", true, {{"is_file_transfer", true}}));
  clock.advance(Millis{50});
  fake::settle();
  CmFileModel& files = context.registry().find<FFI>()->cmFileModel();
  // Each call reports a finished job under its own ID, so the second one is a new transfer and not
  // news of the first.
  const auto transfer = [&](int job) {
    const QJsonObject record{{"connId", 4},     {"id", job},       {"dataSource", "/tmp/a"}, {"isRemote", false},
                             {"totalSize", 10}, {"finishedSize", 10}, {"transferred", 10},   {"done", true}};
    files.onFileTransferLog({{"name", "cm_file_transfer_log"},
                             {"transfer", QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))}});
    fake::settle();
  };
  transfer(1);
  EXPECT_EQ(ServerModel::of(context).client(4)->unreadCount, 1);
  EXPECT_EQ(find<QLabel>("cm_unread_4")->text(), "1");
  auto* chat = dynamic_cast<SessionChatModel*>(&context.registry().find<FFI>()->chatModel());
  fake::waitFor(chat->toggleCMFilePage());
  // The width is the 300 px card plus a side page of 400. Opening the page also clears the count,
  // since the line is now in view, and the second transfer then leaves it at 0.
  EXPECT_EQ(page->width(), 700) << "the side page widens the window";
  EXPECT_EQ(ServerModel::of(context).client(4)->unreadCount, 0);
  transfer(2);
  EXPECT_EQ(ServerModel::of(context).client(4)->unreadCount, 0);
  EXPECT_NE(page->manager()->sidePage()->findChild<QWidget*>(), nullptr);
}

// Connections the window finds when it loads the core's list: the last one is in view, but the
// others' logs are kept from the start, so what their peers do before the operator looks at
// them is all there.
TEST_F(ServerPageTest, AConnectionLoadedOutOfViewKeepsItsFileLog) {
  const QString listed = "[" + clientText(3, "peer-3", true, {{"is_file_transfer", true}}) + "," +
                         clientText(4, "peer-4", true, {{"is_file_transfer", true}}) + "]";
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({listed.toStdString()})});
  open();
  clock.advance(Millis{50});
  fake::settle();
  DesktopTabController& tabs = ServerModel::of(context).tabController();
  ASSERT_EQ(tabs.selected(), 1);
  CmFileModel& files = context.registry().find<FFI>()->cmFileModel();
  // Client 3 is at index 0 and out of view, as the last of the list is selected. Its log must
  // already exist for this line to be kept; a log made at the first look would start empty.
  const QJsonObject made{{"id", 7}, {"connId", 3}, {"path", "/tmp/new"}, {"dir", true}};
  files.onFileTransferLog({{"name", "cm_file_transfer_log"},
                           {"create_dir", QString::fromUtf8(QJsonDocument(made).toJson(QJsonDocument::Compact))}});
  fake::settle();
  EXPECT_EQ(ServerModel::of(context).client(3)->unreadCount, 1);

  tabs.jumpTo(0);
  clock.advance(Millis{50});
  fake::settle();
  ASSERT_NE(files.logOf(3), nullptr);
  EXPECT_EQ(files.currentLog(), files.logOf(3));
  ASSERT_EQ(files.currentLog()->rows().size(), 1u);
  // The row is read from the current log after the jump, so both are shown: the line was recorded
  // while the tab was out of view, and selecting the tab brings up that same log.
  EXPECT_EQ(files.currentLog()->rows()[0].action, CmFileAction::createDir);
  EXPECT_EQ(files.currentLog()->rows()[0].fileName, "/tmp/new");
}

TEST_F(ServerPageTest, AudioInputListsTheDevicesWithTheCurrentOneOrTellsThereIsNone) {
  fake::scriptSync("wire_main_get_local_option", fake::syncText("Y"));  // no click guard
  open();
  add(clientText(1, "peer-1", true, {{"in_voice_call", true}}));
  QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
  auto* input = card->findChild<QPushButton*>("cm_audio_input");
  ASSERT_NE(input, nullptr);

  fake::scriptReplies("wire_main_get_sound_inputs",
                      {fake::ok(fake::list({{std::string("Mic")}, {std::string("A headset with a very long name that "
                                                                                   "does not fit in its line at all")}}))});
  fake::scriptReplies("wire_get_voice_call_input_device", {fake::ok({std::string("Mic")})});
  // The signal is emitted directly because the list opens on the press and not on the completed
  // click. Several turns of the loop follow, as the devices and the current one are asked of the
  // core before the menu can be built.
  emit input->pressed();
  for (int turn = 0; turn < 10; ++turn) fake::settle();
  auto* menu = card->findChild<QMenu*>("cm_audio_input_menu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  EXPECT_FALSE(menu->actions()[1]->isChecked());
  // The long device name is shortened to fit 220 px in the menu. The action's text can therefore
  // differ from the device's name, and what is sent to the core is checked separately.
  EXPECT_LE(QFontMetrics(menu->font()).horizontalAdvance(menu->actions()[1]->text()), 220);
  menu->actions()[1]->trigger();
  for (int turn = 0; turn < 10; ++turn) fake::settle();
  const std::vector<fake::Call> set = fake::callsOf("wire_set_voice_call_input_device");
  ASSERT_EQ(set.size(), 1u);
  // The device is the last argument of the call. Its first 16 characters, "A headset with a", are
  // enough to tell it from "Mic".
  EXPECT_EQ(set[0].args.back().substr(0, 16), "A headset with a");
  // The first menu is closed before the second press, because the later check expects no menu left
  // on the card and would otherwise find this one.
  menu->close();

  fake::scriptReplies("wire_main_get_sound_inputs", {fake::ok(fake::list({}))});
  emit input->pressed();
  for (int turn = 0; turn < 10; ++turn) fake::settle();
  EXPECT_EQ(card->findChild<QMenu*>("cm_audio_input_menu"), nullptr);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u) << "the no-device box";
}

TEST_F(ServerPageTest, RemoteBlocksWrapCardsAndSidePageUnlessRemoteChangesAreAllowed) {
  // Each setting gets a page of its own. With "Y" the wrapping blocks are not built at all, so
  // there is no mask to test and the part inside the `if` is skipped.
  for (const std::string allow : {"", "Y"}) {
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-remote-cm-modification"}, fake::syncText(allow));
    open();
    add(clientText(1, "peer-1", true));
    page->resize(690, 490);
    fake::settle();
    auto* card = find<QWidget>("cm_card_block");
    auto* side = find<QWidget>("cm_side_block");
    EXPECT_EQ(card != nullptr, allow.empty()) << allow;
    EXPECT_EQ(side != nullptr, allow.empty()) << allow;
    if (side) {
      auto* mask = side->findChild<QWidget*>("remoteBlockMask");
      ASSERT_NE(mask, nullptr);
      EXPECT_FALSE(mask->isVisibleTo(page.get()));
      // The flag is set by hand to see that the mask follows it and covers the whole side. It is
      // cleared again so that the recheck below starts from an unblocked state.
      page->manager()->sidePageBlocked().set(true);
      EXPECT_TRUE(mask->isVisibleTo(page.get()));
      EXPECT_EQ(mask->size(), side->size());
      EXPECT_EQ(card->findChild<QWidget*>("remoteBlockMask"), nullptr) << "the cards are not masked";
      page->manager()->sidePageBlocked().set(false);
      // Back in the foreground with the remote mouse just moved: both are blocked again.
      fake::scriptReplies("wire_main_get_mouse_time", {fake::ok({static_cast<double>(clock.unixMillis())})});
      // The recheck asks the core when the remote mouse last moved and then waits as a guarded
      // press does, so the flags are read after the 120 ms have passed.
      page->manager()->recheckBlocks();
      fake::settle();
      clock.advance(Millis{120});
      fake::settle();
      EXPECT_TRUE(page->manager()->cardBlocked().value());
      EXPECT_TRUE(page->manager()->sidePageBlocked().value());
      // Both flags are cleared by hand first. If either were true after the second recheck, that
      // recheck would have set it, and not the one before.
      page->manager()->cardBlocked().set(false);
      page->manager()->sidePageBlocked().set(false);
      // A remote mouse that rested for half a second blocks nothing.
      fake::scriptReplies("wire_main_get_mouse_time", {fake::ok({static_cast<double>(clock.unixMillis() - 500)})});
      page->manager()->recheckBlocks();
      fake::settle();
      clock.advance(Millis{120});
      fake::settle();
      EXPECT_FALSE(page->manager()->cardBlocked().value());
      EXPECT_FALSE(page->manager()->sidePageBlocked().value());
    }
    ServerModel::of(context).onClientRemove({{"id", "1"}, {"close", "true"}});
    page.reset();
  }
}

TEST_F(ServerPageTest, TheTabBarsCloseButtonAsksFirstWithTwoTabs) {
  open();
  add(clientText(1, "peer-1", true));
  add(clientText(2, "peer-2", true));
  // One click with two connections open must do no more than ask: the page stays visible, a single
  // dialog is up and both tabs are still there.
  page->manager()->tabBar()->closeButton()->click();
  fake::settle();
  EXPECT_TRUE(page->isVisible()) << "not closed before the answer";
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u) << "the close confirmation";
  EXPECT_EQ(ServerModel::of(context).tabController().length(), 2);
}

}  // namespace
}  // namespace vantor::ui
