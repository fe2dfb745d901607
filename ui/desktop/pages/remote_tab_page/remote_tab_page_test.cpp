// test-label: ui
// The remote desktop window's tab page offscreen on the stand-in core: the first tab from the
// launch record, the cross-window calls (handing a session over without closing it, the lists,
// adding tabs), the last tab taking the window and its session with it, the close button, the
// tab menu per peer kind and the connection icon's tooltip.
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_audit_note.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/common/shared_state.h"
#include "ui/common/wakelock.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/session_models.h"
#include "ui/models/remote_window_coords.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

class ConnectionTabPageTest : public testkit::ConnectionTabPageOnFakeCore {
 protected:
  void SetUp() override {
    ConnectionTabPageOnFakeCore::SetUp();
    StandInLog::of(context).clear();
  }

  ConnectionTabPage& makePage() { return openPage("peer-1"); }
  QUuid addPeer(const QString& peer) { return ConnectionTabPageOnFakeCore::addPeer("new_remote_desktop", peer); }
  int remoteCount() { return RemoteCountState::find(context.registry())->value(); }
};

TEST_F(ConnectionTabPageTest, OpensTheLaunchRecordsTabAndAddsHandedOverOnes) {
  ConnectionTabPage& tabs = makePage();
  ASSERT_EQ(tabs.controller().length(), 1);
  EXPECT_EQ(tabs.windowId(), 3);
  ASSERT_NE(tabs.remotePage("peer-1"), nullptr);
  EXPECT_EQ(tabs.remotePage("peer-1")->sessionId(), session);
  EXPECT_EQ(remoteCount(), 1);

  const QUuid second = addPeer("peer-2");
  ASSERT_EQ(tabs.controller().length(), 2);
  EXPECT_EQ(remoteCount(), 2);
  EXPECT_EQ(call("get_remote_list").toString(), "peer-1,peer-2");
  int shown = 0;
  for (ConnectionTabLabel* label : tabs.findChildren<ConnectionTabLabel*>()) shown += label->isVisibleTo(&tabs);
  EXPECT_GE(shown, 2) << "each tab shows its connection";
  EXPECT_EQ(call("get_session_id_list").toString(), "peer-1," + session.toString(QUuid::WithoutBraces) +
                                                        ";peer-2," + second.toString(QUuid::WithoutBraces));
  EXPECT_FALSE(call("active_session", "peer-9").toBool()) << "no tab for that peer";
  EXPECT_TRUE(call("active_session", "peer-1").toBool());

  // A session id that is not a UUID opens no tab.
  call("new_remote_desktop", R"({"id":"peer-3","session_id":"not-a-uuid"})");
  EXPECT_EQ(tabs.controller().length(), 2);
  EXPECT_TRUE(call("remote_window_coords").isNull()) << "no displays yet";
}

// The window's coordinates name the peer of the selected tab, so that a drag of another peer's
// window passes this window by.
TEST_F(ConnectionTabPageTest, WindowCoordinatesNameTheSelectedTabsPeer) {
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget mainWidget;
  host.adoptMainWindow(&mainWidget, {});
  const int64_t windowId = *host.createWindow("{}");
  WindowController window = WindowController::fromWindowId(host, windowId);
  window.setFrame(QRectF(100, 50, 800, 600));
  window.show();
  context.setWindowHost(&host);
  ConnectionTabPage& tabs = openPage("peer-1", {{"windowId", QVariant::fromValue(windowId)}});
  addPeer("peer-2");
  for (const char* peer : {"peer-1", "peer-2"}) {
    PeerInfo& pi = tabs.remotePage(peer)->ffi()->ffiModel().pi();
    pi.displays = {Display{}};
    pi.currentDisplay = 0;
  }
  for (const char* peer : {"peer-1", "peer-2"}) {
    ASSERT_TRUE(call("active_session", peer).toBool());
    const QVariant answer = call("remote_window_coords");
    ASSERT_FALSE(answer.isNull()) << peer;
    const auto coords =
        RemoteWindowCoords::fromJson(QJsonDocument::fromJson(answer.toString().toUtf8()).object());
    ASSERT_TRUE(coords.ok()) << peer;
    EXPECT_EQ(coords.value().peerId, QString(peer));
    EXPECT_EQ(coords.value().windowRect, window.getFrame());
  }
  dropPage();
  context.setWindowHost(nullptr);
}

// Connecting again to a peer this window shows selects its tab: the running session keeps its
// page and its place in the window's registry, and nothing of it is closed.
TEST_F(ConnectionTabPageTest, ConnectingAgainToAShownPeerSelectsItsTabAndKeepsItsSession) {
  ConnectionTabPage& tabs = makePage();
  addPeer("peer-2");
  RemotePage* first = tabs.remotePage("peer-1");
  ASSERT_NE(first, nullptr);
  std::shared_ptr<FFI> running = context.registry().find<FFI>(QString("peer-1"));
  ASSERT_NE(running, nullptr);
  ASSERT_EQ(tabs.controller().tabs().at(tabs.controller().selected()).key, "peer-2");

  call("new_remote_desktop", R"({"id":"peer-1"})");
  fake::settle();
  EXPECT_EQ(tabs.controller().length(), 2);
  EXPECT_EQ(tabs.controller().tabs().at(tabs.controller().selected()).key, "peer-1");
  EXPECT_EQ(tabs.remotePage("peer-1"), first);
  EXPECT_EQ(context.registry().find<FFI>(QString("peer-1")), running);
  EXPECT_EQ(sessionCloses(session), 0u);
}

TEST_F(ConnectionTabPageTest, HandingASessionOverClosesTheTabButNotTheSession) {
  ConnectionTabPage& tabs = makePage();
  const QUuid second = addPeer("peer-2");

  const QVariant kept = call("get_cached_session_data", R"({"id":"peer-2","close":false})");
  ASSERT_FALSE(kept.isNull());
  EXPECT_TRUE(CachedPeerData::fromString(kept.toString()).has_value());
  EXPECT_EQ(tabs.controller().length(), 2) << "\"close\" false keeps the tab";

  const QVariant moved = call("get_cached_session_data", R"({"id":"peer-2","close":true})");
  ASSERT_FALSE(moved.isNull());
  fake::settle();
  EXPECT_EQ(tabs.controller().length(), 1);
  EXPECT_EQ(tabs.remotePage("peer-2"), nullptr);
  EXPECT_EQ(sessionCloses(second), 0u) << "the other window goes on with the session";
  EXPECT_EQ(remoteCount(), 1);
  EXPECT_EQ(windowCloses, 0);

  EXPECT_TRUE(call("get_cached_session_data", R"({"id":"peer-9","close":true})").isNull());
}

TEST_F(ConnectionTabPageTest, TheLastTabClosingClosesTheWindowAndTheSession) {
  ConnectionTabPage& tabs = makePage();
  ASSERT_TRUE(ConnectionTypeState::find(context.registry(), "peer-1"));
  tabs.controller().closeBy(QString("peer-1"));
  fake::settle();
  EXPECT_EQ(tabs.controller().length(), 0);
  EXPECT_GE(sessionCloses(session), 1u);
  EXPECT_EQ(windowCloses, 1);
  EXPECT_EQ(remoteCount(), 0);
  EXPECT_FALSE(ConnectionTypeState::find(context.registry(), "peer-1"));

  // The window keeps asking to close each round while it has no tab; a new tab stops that.
  clock.advance(ConnectionTabPage::kCloseRoundDelay);
  QCoreApplication::processEvents();
  EXPECT_EQ(windowCloses, 2);
  addPeer("peer-2");
  clock.advance(ConnectionTabPage::kCloseRoundDelay);
  QCoreApplication::processEvents();
  EXPECT_EQ(windowCloses, 2);
  EXPECT_EQ(tabs.controller().length(), 1);
}

TEST_F(ConnectionTabPageTest, CloseButtonWithOneTabAsksForTheNoteFirst) {
  ConnectionTabPage& tabs = makePage();
  testkit::scriptAuditNoteDue("");
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  // Cancel keeps the window, OK lets it close.
  for (const char* answer : {"Cancel", "OK"}) {
    std::optional<bool> closes;
    QCoro::Task<> closing = [](ConnectionTabPage& t, std::optional<bool>* out) -> QCoro::Task<> {
      QCoro::Task<bool> asked = t.handleWindowCloseButton();
      *out = co_await asked;
    }(tabs, &closes);
    fake::settle();
    QPushButton* button = testkit::noteButton(overlay, answer);
    ASSERT_TRUE(button) << answer;
    button->click();
    while (!closes) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(*closes, std::string(answer) == "OK") << answer;
    EXPECT_EQ(tabs.controller().length(), std::string(answer) == "OK" ? 0 : 1) << answer;
  }
}

TEST_F(ConnectionTabPageTest, CloseButtonWithThreeTabsAndNoConfirmationClosesThemAll) {
  fake::scriptSyncFor("wire_main_get_local_option", {"enable-confirm-closing-tabs"},
                      fake::list({{std::string("N")}, {true}}));
  ConnectionTabPage& tabs = makePage();
  addPeer("peer-2");
  addPeer("peer-3");
  ASSERT_EQ(tabs.controller().length(), 3);
  EXPECT_TRUE(fake::waitFor(tabs.handleWindowCloseButton()));
  EXPECT_EQ(tabs.controller().length(), 0);
  EXPECT_EQ(remoteCount(), 0);
  EXPECT_FALSE(ConnectionTypeState::find(context.registry(), "peer-2"));
  EXPECT_EQ(windowCloses, 0) << "the window closes itself";
  EXPECT_TRUE(fake::callsOf("wire_session_get_audit_guid").empty()) << "no note asked with several tabs";
}

TEST_F(ConnectionTabPageTest, TabMenuFollowsThePeerKind) {
  struct Case {
    const char* name;
    QString platform;
    bool sas;
    QVariantMap permissions;
    int tabs;
    QStringList labels;
  };
  const QStringList tail{"", "Copy Fingerprint", "Close"};
  const std::vector<Case> cases{
      {"linux", "Linux", false, {}, 1, QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock",
                                                   "Insert Ctrl + Alt + Del"} + tail},
      {"mac without sas", "Mac OS", false, {}, 1,
       QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock"} + tail},
      {"windows with sas", "Windows", true, {}, 1,
       QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del"} + tail},
      {"android", "Android", false, {}, 1, QStringList{"Hide Toolbar", "Insert Lock"} + tail},
      {"no keyboard, no restart", "Linux", false, {{"keyboard", false}, {"restart", false}}, 1,
       QStringList{"Hide Toolbar"} + tail},
      {"two tabs", "Android", false, {}, 2, QStringList{"Hide Toolbar", "Move tab to new window", "Insert Lock"} + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTabPage& tabs = makePage();
    if (c.tabs > 1) addPeer("peer-2");
    FfiModel& model = tabs.remotePage("peer-1")->ffi()->ffiModel();
    model.pi().platform = c.platform;
    model.pi().sasEnabled = c.sas;
    model.setPermissions(c.permissions);
    QStringList labels;
    for (const TTextMenu& entry : tabs.tabMenuEntries("peer-1", [] {})) labels.push_back(entry.divider ? "" : entry.label);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(tabs.tabMenu("peer-1"), nullptr) << "no menu before the peer information";
    dropPage();
  }
}

TEST_F(ConnectionTabPageTest, APageBuiltAnewKeepsTheWindowsTabsAndSessions) {
  makePage();
  const QUuid second = addPeer("peer-2");
  QPointer<RemotePage> kept = page->remotePage("peer-2");
  ASSERT_TRUE(kept);
  page.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(kept) << "the tab's page outlives the window's page";

  ConnectionTabPage& rebuilt = makePage();
  EXPECT_EQ(call("get_remote_list").toString(), "peer-1,peer-2") << "the launch record's tab is not opened twice";
  EXPECT_EQ(rebuilt.remotePage("peer-2"), kept.data());
  EXPECT_EQ(sessionCloses(second), 0u);
  EXPECT_EQ(sessionCloses(session), 0u);
  EXPECT_EQ(ConnectionTabPage::of(context), &rebuilt);

  // The rebuilt page runs the tabs' close actions.
  rebuilt.controller().tabs().at(1).onClose();
  fake::settle();
  EXPECT_EQ(rebuilt.controller().length(), 1);
  EXPECT_EQ(sessionCloses(second), 1u);
}

// The label follows the connection: no icon until it is ready, then the icon of its kind with
// the tooltip, which follows the fingerprint; a picture of it is left in the working directory.
TEST_F(ConnectionTabPageTest, TabLabelShowsTheConnectionOnceReady) {
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::init(context.registry(), "peer-7");
  std::shared_ptr<Observable<QString>> fingerprint = FingerprintState::init(context.registry(), "peer-7");
  ConnectionTabLabel label(context, "peer-7", "peer-7");
  label.show();
  EXPECT_FALSE(label.connectionIcon()->isVisible()) << "not ready yet";

  type->setSecure(true);
  type->setDirect(false);
  type->setStreamType("Relay");
  ASSERT_TRUE(label.connectionIcon()->isVisible());
  EXPECT_EQ(label.connectionIcon()->toolTip(), "Relayed and encrypted connection (TCP)\nFingerprint:\nN/A");
  EXPECT_FALSE(label.connectionIcon()->pixmap().isNull()) << "the icon's resource exists";
  fingerprint->set("ab:cd");
  EXPECT_TRUE(label.connectionIcon()->toolTip().endsWith("\nab:cd"));

  const QImage shot = label.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(testkit::saveScreenshot(shot, "remote_tab_connection_icon"));
  ConnectionTypeState::remove(context.registry(), "peer-7");
}

TEST(ConnectionTooltipTest, ShowsTheKindAndTheBrokenFingerprint) {
  const auto same = [](const QString& key) { return key; };
  const QString fingerprint79 = QString(39, 'a') + ":" + QString(39, 'b');
  struct Case {
    bool secure, direct;
    QString stream, fingerprint, expected;
  };
  const std::vector<Case> cases{
      {true, false, "Relay", "", "Relayed and encrypted connection (TCP)\nFingerprint:\nN/A"},
      {true, true, "", "abcd", "Direct and encrypted connection\nFingerprint:\nabcd"},
      {false, false, "UDP", fingerprint79,
       "Relayed and unencrypted connection (UDP)\nFingerprint:\n" + QString(39, 'a') + "\n" + QString(39, 'b')},
      {false, true, "", QString(40, 'c'), "Direct and unencrypted connection\nFingerprint:\n" + QString(40, 'c')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectionTooltip(c.secure, c.direct, c.stream, c.fingerprint, same), c.expected);
  }
  EXPECT_EQ(connectionIconPath("secure", "_relay"), "assets/secure_relay.svg");
}

}  // namespace
}  // namespace vantor::ui
