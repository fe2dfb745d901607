// test-label: ui
// The camera view window offscreen on the stand-in core: one tab per peer started as camera
// sessions, "active_session", a tab handed to another window (its session goes on and no leave
// is reported), the fingerprint in the tab's tooltip, the tab menu, the mobile action bar of an
// Android peer with "showMobileActions", keys that never reach the session, a picture of the
// window with a fake-core frame, and a chat message for a tab in the background.
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/ui_fake_keyboard_state.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/shared_state.h"
#include "ui/common/wakelock.h"
#include "ui/common/widgets/chat_page.h"
#include "ui/common/widgets/mobile_actions_overlay.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/desktop/pages/remote_page/image_paint.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

class ViewCameraWindowTest : public testkit::ConnectionTabPageOnFakeCore {
 protected:
  void SetUp() override {
    ConnectionTabPageOnFakeCore::SetUp();
    LaunchState launch;
    launch.windowType = WindowType::kViewCamera;
    context.setLaunch(launch);
    fake::scriptSync("wire_get_local_ui_option", fake::syncText(""));
  }
  ConnectionTabPage& makeWindow() {
    ConnectionTabPage& window = openPage("cam-1", {{"connToken", "token-1"}});
    window.show();
    return window;
  }
  QUuid addPeer(const QString& peer) { return ConnectionTabPageOnFakeCore::addPeer("new_view_camera", peer); }
  // The session has its peer information and its first image.
  void ready(RemotePage& camera, const QString& platform) {
    FfiModel& model = camera.ffi()->ffiModel();
    model.pi().platform = platform;
    model.pi().isSet.set(true);
    model.waitForFirstImage.set(false);
    QCoreApplication::processEvents();
  }
};

TEST_F(ViewCameraWindowTest, OneCameraTabPerPeerAndActiveSession) {
  ConnectionTabPage& tabs = makeWindow();
  ASSERT_TRUE(tabs.isCamera());
  RemotePage* first = tabs.remotePage("cam-1");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isCamera());
  EXPECT_EQ(first->ffi()->connType(), ConnType::kViewCamera);
  // Started as a camera session, with its token.
  const std::vector<fake::Call> added = fake::callsOf("wire_session_add_sync");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].args.at(3), "true") << "isViewCamera";
  EXPECT_EQ(added[0].args.at(11), "token-1");

  {
    testkit::QtLogLines log;
    call("new_view_camera", R"({"id":"cam-2","password":"hunter2","connToken":"tok-9"})");
    const std::vector<QString> lines = log.startingWith("[View Camera Page] call new_view_camera with args ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].contains("hunter2") || lines[0].contains("tok-9")) << lines[0].toStdString();
    EXPECT_EQ(lines[0].count("<redacted>"), 2) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" from window 0"));
  }
  addPeer("cam-2");  // the same peer again selects its tab
  EXPECT_EQ(tabs.controller().length(), 2);
  EXPECT_EQ(call("get_remote_list").toString(), "cam-1,cam-2");
  EXPECT_EQ(RemoteCountState::find(context.registry())->value(), 2);
  // A remote desktop's method adds nothing here.
  call("new_remote_desktop", R"({"id":"cam-3"})");
  EXPECT_EQ(tabs.controller().length(), 2);

  EXPECT_FALSE(call("active_session", "nobody").toBool());
  EXPECT_EQ(tabs.controller().selected(), 1);
  EXPECT_TRUE(call("active_session", "cam-1").toBool());
  EXPECT_EQ(tabs.controller().selected(), 0);
  EXPECT_TRUE(call("active_display_session", R"({"id":"cam-2","display":0})").toBool());
}

TEST_F(ViewCameraWindowTest, AMovedTabLeavesItsSessionRunning) {
  ConnectionTabPage& tabs = makeWindow();
  QStringList single;
  for (const TTextMenu& entry : tabs.tabMenuEntries("cam-1", [] {})) single.push_back(entry.divider ? "" : entry.label);
  EXPECT_EQ(single, (QStringList{"Hide Toolbar", "", "Copy Fingerprint", "Close"})) << "one tab: nothing to move";
  const QUuid second = addPeer("cam-2");
  ready(*tabs.remotePage("cam-2"), "Linux");
  QStringList labels;
  for (const TTextMenu& entry : tabs.tabMenuEntries("cam-2", [] {})) labels.push_back(entry.divider ? "" : entry.label);
  EXPECT_EQ(labels, (QStringList{"Hide Toolbar", "Move tab to new window", "", "Copy Fingerprint", "Close"}));

  const size_t leavesBefore = fake::callsOf("wire_session_enter_or_leave").size();
  const QVariant moved = call("get_cached_session_data", R"({"id":"cam-2","close":true})");
  ASSERT_FALSE(moved.isNull());
  fake::settle();
  EXPECT_EQ(tabs.controller().length(), 1);
  EXPECT_EQ(sessionCloses(second), 0u) << "the other window continues the session";
  EXPECT_EQ(fake::callsOf("wire_session_enter_or_leave").size(), leavesBefore) << "no leave for a hand-over";

  // The last tab closes the window and its session.
  tabs.controller().closeBy(QString("cam-1"));
  fake::settle();
  EXPECT_GE(sessionCloses(session), 1u);
  EXPECT_EQ(windowCloses, 1);
}

TEST_F(ViewCameraWindowTest, TheFingerprintBreaksAfterForty) {
  ConnectionTabPage& tabs = makeWindow();
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::find(context.registry(), "cam-1");
  ASSERT_TRUE(type);
  type->setSecure(true);
  type->setDirect(true);
  type->setStreamType("TCP");
  std::shared_ptr<Observable<QString>> fingerprint = FingerprintState::init(context.registry(), "cam-1");
  struct Case {
    QString fingerprint, shown;
  } cases[] = {{QString(40, 'a'), QString(40, 'a')},
               {QString(39, 'a') + ":" + "b", QString(39, 'a') + "\nb"},
               {"", "N/A"}};
  for (const Case& c : cases) {
    fingerprint->set(c.fingerprint);
    const QString tooltip = tabs.connectionTooltipOf("cam-1");
    EXPECT_TRUE(tooltip.endsWith("Fingerprint:\n" + c.shown)) << tooltip.toStdString();
  }
}

TEST_F(ViewCameraWindowTest, AnAndroidPeerShowsTheMobileBarUnlessItWasHidden) {
  ConnectionTabPage& tabs = makeWindow();
  RemotePage& camera = *tabs.remotePage("cam-1");
  EXPECT_EQ(camera.mobileActions(), nullptr);
  ready(camera, "Android");
  ASSERT_NE(camera.mobileActions(), nullptr);
  auto* entry = dynamic_cast<MobileActionsOverlayEntry*>(camera.mobileActions());
  ASSERT_NE(entry, nullptr);
  QWidget* hide = entry->bar()->findChild<QWidget*>("hide");
  ASSERT_NE(hide, nullptr);
  QMetaObject::invokeMethod(hide, "click");
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(camera.mobileActions(), nullptr);
  fake::settle();
  bool storedN = false;
  for (const fake::Call& set : fake::callsOf("wire_set_local_ui_option"))
    storedN |= set.args == std::vector<std::string>{"showMobileActions", "N"};
  EXPECT_TRUE(storedN);

  // A new window reads "N": no bar.
  page->controller().clear();
  page.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  fake::scriptSyncFor("wire_get_local_ui_option", {"showMobileActions"}, fake::syncText("N"));
  ConnectionTabPage& again = makeWindow();
  ready(*again.remotePage("cam-1"), "Android");
  EXPECT_EQ(again.remotePage("cam-1")->mobileActions(), nullptr);
}

TEST_F(ViewCameraWindowTest, KeysNeverReachTheSession) {
  // How many key calls a key press on the page's key scope makes.
  const auto keyCalls = [](RemotePage& target) {
    const size_t before = fake::journal().size();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    QCoreApplication::sendEvent(target.rawKeyFocus(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    QCoreApplication::sendEvent(target.rawKeyFocus(), &release);
    fake::settle();
    int calls = 0;
    const std::vector<fake::Call> journal = fake::journal();
    for (size_t i = before; i < journal.size(); ++i) {
      const std::string& name = journal[i].exportName;
      calls += name.find("input_key") != std::string::npos || name.find("key_event") != std::string::npos;
    }
    return calls;
  };
  // Keys through the UI, as a remote desktop page sends them.
  testkit::FakeKeyboardState::in(context);
  fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 2")}, {true}}));
  ConnectionTabPage& tabs = makeWindow();
  EXPECT_EQ(keyCalls(*tabs.remotePage("cam-1")), 0);
  // The same press on a remote desktop page does reach its session.
  RemotePageArgs args;
  args.id = "desk-9";
  RemotePage desktop(ffi, args);
  EXPECT_GT(keyCalls(desktop), 0);
}

TEST_F(ViewCameraWindowTest, ScreenshotWithTheChat) {
  ConnectionTabPage& tabs = makeWindow();
  RemotePage& camera = *tabs.remotePage("cam-1");
  // One camera of 640 x 360, and a frame of it from the stand-in core.
  PeerInfo& pi = camera.ffi()->ffiModel().pi();
  Display cam;
  cam.width = 640;
  cam.height = 360;
  pi.version = "1.5.3";
  pi.setDisplays({cam});
  CurrentDisplayState::init(context.registry(), "cam-1")->set(0);
  ready(camera, "Linux");
  // The core answers the peer's stored view style, and the peer information places the camera.
  fake::scriptRepliesFor("wire_session_get_view_style", {id}, {fake::ok(fake::Value{std::string("adaptive")})});
  fake::waitFor(camera.ffi()->ffiModel().updateCurDisplay(session));
  fake::settle();
  QCoreApplication::processEvents();
  fake::lendFrame(id, 0, testkit::bgra_frame(640, 360, 640 * 4, [](int x, int y) {
    return qRgb(40 + x * 180 / 640, 90 + y * 120 / 360, 160);
  }));
  fake::post(fake::callsOf("wire_session_start").back().port, testkit::rgbaItem(0));
  // The frame is copied on the core's worker and shown on a later turn of the loop.
  for (int turn = 0; turn < 500 && camera.ffi()->imageModel().image().size() != QSize(640, 360); ++turn) {
    fake::settle();
    QCoreApplication::processEvents();
    clock.advance(Millis{20});
  }
  EXPECT_EQ(camera.ffi()->imageModel().image().size(), QSize(640, 360));
  auto& chat = dynamic_cast<SessionChatModel&>(camera.ffi()->chatModel());
  chat.changeCurrentKey("cam-1", kClientModeId);
  chat.receive(kClientModeId, "Can you see me?");
  QCoreApplication::processEvents();
  const QImage shot = testkit::saveScreenshot(*page, "camera_window");
  // The picture fills the area's width at its aspect ratio: its gradient shows, not black.
  auto* area = page->findChild<ImagePaint*>();
  ASSERT_NE(area, nullptr);
  const QPoint origin = area->mapTo(page.get(), QPoint(0, 0));
  const QSizeF shown = camera.ffi()->canvasModel().size();
  ASSERT_GT(shown.width(), 0);
  const double scale = std::min(shown.width() / 640, shown.height() / 360);
  const double top = (shown.height() - 360 * scale) / 2;
  struct Probe {
    double fx, fy;  // where in the frame, as a fraction
  } probes[] = {{0.9, 0.5}, {0.75, 0.3}, {0.9, 0.9}};
  for (const Probe& probe : probes) {
    const int fx = int(probe.fx * 640), fy = int(probe.fy * 360);
    const QPoint at = origin + QPoint(int(fx * scale), int(top + fy * scale));
    const QColor want(qRgb(40 + fx * 180 / 640, 90 + fy * 120 / 360, 160));
    const QColor got = shot.pixelColor(at);
    EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                  std::abs(got.blue() - want.blue()),
              12)
        << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString() << " for " << want.name().toStdString();
  }
  // The chat window's controls are named (the toolbar's own names come from its translations).
  auto* chatWindow = page->findChild<DraggableChatWindow*>();
  ASSERT_NE(chatWindow, nullptr);
  EXPECT_TRUE(testkit::unnamedInteractiveWidgets(chatWindow).isEmpty())
      << testkit::unnamedInteractiveWidgets(chatWindow).join(", ").toStdString();
}


// A message for a tab in the background counts as unread, unless the window is minimized: then it
// comes to the front on that tab. What counts is the window itself, also after it was minimized
// once and came back (its state's flag stays set until a maximize).
TEST_F(ViewCameraWindowTest, AChatMessageInABackgroundTabCountsUnlessTheWindowIsMinimized) {
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget mainWidget;
  host.adoptMainWindow(&mainWidget, {});
  const int64_t windowId = *host.createWindow("{}");
  WindowController window = WindowController::fromWindowId(host, windowId);
  window.show();
  context.setWindowHost(&host);
  windowState = context.registry().put(std::make_shared<StateGlobal>(windowId, nullptr, context.bridge()));
  windowState->minimized = true;  // minimized once, and restored since

  struct Case {
    bool minimized;
    int selectedAfter;
    int unreadAfter;
  } cases[] = {{false, 0, 1}, {true, 1, 0}};
  for (const Case& c : cases) {
    ConnectionTabPage& tabs = makeWindow();
    addPeer("cam-2");
    ASSERT_TRUE(call("active_session", "cam-1").toBool());
    std::shared_ptr<Observable<int>> unread = UnreadChatCountState::find(context.registry(), "cam-2");
    ASSERT_TRUE(unread);
    unread->set(0);
    if (c.minimized) window.minimize();
    auto& chat = dynamic_cast<SessionChatModel&>(tabs.remotePage("cam-2")->ffi()->chatModel());
    fake::waitFor(chat.receiveMessage(kClientModeId, "are you there?"));
    EXPECT_EQ(tabs.controller().selected(), c.selectedAfter) << "minimized: " << c.minimized;
    EXPECT_EQ(unread->value(), c.unreadAfter) << "minimized: " << c.minimized;
    EXPECT_FALSE(window.isMinimized()) << "the window is in front";
    ASSERT_NE(chat.conversation(MessageKey{"cam-2", kClientModeId}), nullptr);
    EXPECT_EQ(chat.conversation(MessageKey{"cam-2", kClientModeId})->messages.size(), 1u);
    dropPage();
  }
  context.setWindowHost(nullptr);
}

}  // namespace
}  // namespace vantor::ui
