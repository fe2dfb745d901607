// test-label: ui
// The remote page offscreen on the stand-in core: what its construction registers and its
// disposal takes down (with and without closing the session), the window events, the keyboard
// hand-over (one leave per blur or tab switch, only the newest full-screen token restores), the
// pointer-lock centre debounce, the Wayland keyboard mode and the redacted cross-window log line.
#include "ui/desktop/pages/remote_page/remote_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/shared_state.h"
#include "ui/common/wakelock.h"
#include "ui/common/widgets/chat_page.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/desktop/pages/remote_page/fullscreen_focus_recovery.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/widgets/remote_toolbar.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

struct RecordingBackend : KeepAwakeBackend {
  void keepAwake(bool on) override { switches.push_back(on); }
  std::vector<bool> switches;
};

// Counts the pointer-lock centre updates instead of asking the window for its frame.
class CountingPage : public RemotePage {
 public:
  using RemotePage::RemotePage;
  int centreUpdates = 0;

 protected:
  void updatePointerLockCenter() override { ++centreUpdates; }
};

class RemotePageTest : public testkit::PageOnFakeCore<RecordingBackend> {
 protected:
  void SetUp() override {
    PageOnFakeCore::SetUp();
    // A core-side input source, so every enter and leave is journaled.
    fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 1")}, {true}}));
  }
  void TearDown() override {
    page.reset();
    tabs.reset();
    PageOnFakeCore::TearDown();
  }

  CountingPage& makePage(bool withTabs = false) {
    RemotePageArgs args;
    args.id = "peer-1";
    args.sessionId = session;
    args.password = "secret";
    if (withTabs) {
      tabs = std::make_unique<DesktopTabController>(DesktopTabType::kRemoteScreen, clock);
      tabs->add({.key = "peer-1", .label = "peer-1"});
      args.tabController = tabs.get();
    }
    page = std::make_unique<CountingPage>(ffi, args);
    page->resize(800, 600);
    page->show();
    page->activateWindow();
    EXPECT_TRUE(testkit::waitUntil([&] { return QApplication::activeWindow() == page.get(); }));
    page->didChangeAppLifecycleState(AppLifecycle::resumed);
    windowState->setFocused(true);
    return *page;
  }

  // "true"/"false" of each enter-or-leave the core was told since the last call.
  std::vector<std::string> handOvers() {
    std::vector<std::string> out;
    const std::vector<fake::Call> calls = fake::callsOf("wire_session_enter_or_leave");
    for (size_t i = seenHandOvers; i < calls.size(); ++i) out.push_back(calls[i].args.at(1));
    seenHandOvers = calls.size();
    return out;
  }
  // The next frame, then the event-loop turn after it.
  void runFrameAndTurn() {
    clock.advance(FrameScheduler::kFrameInterval);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  // The page's start-up frames and focus request done, the pointer over the image, entered.
  void enterImage() {
    runFrameAndTurn();
    page->enterView();
    ASSERT_TRUE(testkit::waitUntil([&] { return page->keyboardEntered(); }));
  }

  std::unique_ptr<DesktopTabController> tabs;
  std::unique_ptr<CountingPage> page;
  size_t seenHandOvers = 0;
};

TEST(FullScreenFocusRecoveryTest, OnlyThePendingTokenIsConsumed) {
  FullScreenFocusRecovery recovery;
  const int first = recovery.queue();
  const int second = recovery.queue();
  EXPECT_NE(first, second);
  EXPECT_FALSE(recovery.consume(first)) << "a newer transition voids the older restore";
  EXPECT_EQ(recovery.pendingToken(), second) << "a failed consume changes nothing";
  EXPECT_TRUE(recovery.consume(second));
  EXPECT_FALSE(recovery.consume(second)) << "consumed once";
  const int third = recovery.queue();
  recovery.cancel();
  EXPECT_FALSE(recovery.consume(third));
  EXPECT_EQ(recovery.generation(), 3);
}

TEST_F(RemotePageTest, ConstructionStartsTheSessionAndRegistersIt) {
  CountingPage& p = makePage();
  EXPECT_EQ(context.registry().find<FFI>("peer-1"), p.ffi());
  EXPECT_EQ(p.sessionId(), session);
  EXPECT_TRUE(ShowRemoteCursorState::find(context.registry(), "peer-1")) << "shared states made with the page";
  EXPECT_EQ(backend.switches, std::vector<bool>{true}) << "keep-awake taken";
  EXPECT_FALSE(fake::callsOf("wire_session_add_sync").empty())
      << "the session was started in the core";
}

TEST_F(RemotePageTest, DisposeClosesOrKeepsTheSession) {
  struct Case {
    const char* name;
    std::optional<bool> entry;
    bool closed;
  };
  for (const Case& c : {Case{"no entry", std::nullopt, true}, Case{"entry true", true, true},
                        Case{"tab moves away", false, false}}) {
    SCOPED_TRACE(c.name);
    backend.switches.clear();
    makePage();
    runFrameAndTurn();
    if (c.entry) CloseSessionOnDispose::of(context).entries["peer-1"] = *c.entry;
    const size_t closesBefore = fake::callsOf("wire_session_close").size();
    page.reset();
    fake::settle();
    EXPECT_EQ(fake::callsOf("wire_session_close").size() - closesBefore, c.closed ? 1u : 0u);
    EXPECT_FALSE(CloseSessionOnDispose::of(context).entries.contains("peer-1")) << "the entry is taken";
    EXPECT_FALSE(context.registry().find<FFI>("peer-1")) << "the session object is gone from the registry";
    EXPECT_FALSE(ShowRemoteCursorState::find(context.registry(), "peer-1")) << "shared states removed";
    ASSERT_FALSE(backend.switches.empty());
    EXPECT_FALSE(backend.switches.back()) << "keep-awake released";
    const std::vector<fake::Call> propagate = fake::callsOf("wire_host_stop_system_key_propagate");
    ASSERT_FALSE(propagate.empty());
    EXPECT_EQ(propagate.back().args.at(0), "true") << "system keys propagate again";
  }
}

// The peer's shared states belong to whichever page shows the peer: a page built for the same peer
// while the previous one still closes its session keeps them when that close ends.
TEST_F(RemotePageTest, APageOpenedWhileTheLastOneClosesKeepsThePeersStates) {
  makePage();
  runFrameAndTurn();
  page.reset();  // its session's close is still on its way through the core
  RemotePageArgs args;
  args.id = "peer-1";
  args.sessionId = QUuid::createUuid();
  page = std::make_unique<CountingPage>(ffi, args);
  const std::shared_ptr<Observable<bool>> shown = ShowRemoteCursorState::find(context.registry(), "peer-1");
  ASSERT_TRUE(shown);
  fake::settle();
  EXPECT_EQ(context.registry().find<FFI>("peer-1"), page->ffi()) << "the new page's session stays registered";
  EXPECT_EQ(ShowRemoteCursorState::find(context.registry(), "peer-1"), shown);
  EXPECT_TRUE(CurrentDisplayState::find(context.registry(), "peer-1"));
  EXPECT_TRUE(KeyboardEnabledState::find(context.registry(), "peer-1"));

  page.reset();
  fake::settle();
  EXPECT_FALSE(ShowRemoteCursorState::find(context.registry(), "peer-1")) << "the last page takes them along";
}

TEST_F(RemotePageTest, WindowEventsMoveTheFlags) {
  CountingPage& p = makePage();
  enterImage();
  handOvers();

  p.onWindowBlur();
  EXPECT_TRUE(p.windowBlurred());
  EXPECT_FALSE(windowState->focused().value());
  EXPECT_TRUE(p.keyboardSuppressed());
  EXPECT_EQ(handOvers(), std::vector<std::string>{"false"}) << "one leave per blur";
  p.onWindowBlur();
  EXPECT_TRUE(handOvers().empty()) << "a second blur sends nothing";

  p.onWindowFocus();
  EXPECT_FALSE(p.windowBlurred());
  EXPECT_TRUE(windowState->focused().value());
  p.enterView();
  ASSERT_TRUE(testkit::waitUntil([&] { return p.keyboardEntered(); }));
  EXPECT_EQ(handOvers().back(), "true") << "pointing at the image again enters";

  p.onWindowMinimize();
  EXPECT_TRUE(p.windowBlurred());
  EXPECT_FALSE(p.cursorOverImage().value());
  EXPECT_FALSE(backend.switches.back()) << "minimising withdraws keep-awake";
  EXPECT_EQ(handOvers(), std::vector<std::string>{"false"});
  p.onWindowRestore();
  EXPECT_TRUE(backend.switches.back()) << "restoring renews it";
  p.onWindowMinimize();
  p.onWindowMaximize();
  EXPECT_TRUE(backend.switches.back()) << "maximising renews it too";

  p.onWindowEnterFullScreen();
  EXPECT_TRUE(windowState->fullscreen().value());
  EXPECT_TRUE(p.focusRecovery().pendingToken());
  p.onWindowLeaveFullScreen();
  EXPECT_FALSE(windowState->fullscreen().value());
}

TEST_F(RemotePageTest, TabSwitchLeavesOnceAndReturningReasserts) {
  CountingPage& p = makePage(true);
  enterImage();
  handOvers();
  tabs->add({.key = "peer-2", .label = "peer-2"});
  EXPECT_EQ(handOvers(), std::vector<std::string>{"false"}) << "one leave for the tab switch";
  EXPECT_FALSE(p.keyboardEntered());
  tabs->jumpToByKey("peer-2");
  EXPECT_TRUE(handOvers().empty());
  tabs->jumpToByKey("peer-1");
  p.enterView();
  ASSERT_TRUE(testkit::waitUntil([&] { return p.keyboardEntered(); }));
  EXPECT_EQ(handOvers().back(), "true");
}

TEST_F(RemotePageTest, LeavingTheImageAndPointerDown) {
  CountingPage& p = makePage();
  enterImage();
  handOvers();
  p.leaveView(QPointF(10, 10));
  EXPECT_EQ(handOvers(), std::vector<std::string>{"false"});
  p.onWindowBlur();
  handOvers();
  windowState->setFocused(true);
  p.onPointerDown(false);
  EXPECT_FALSE(p.windowBlurred()) << "a press while blurred clears the stale flag";
  EXPECT_TRUE(handOvers().empty()) << "a press on the quality monitor never hands the keyboard over";
  p.onPointerDown(true);
  ASSERT_TRUE(testkit::waitUntil([&] { return p.keyboardEntered(); }));
  p.onPointerDown(true);
  EXPECT_EQ(handOvers(), (std::vector<std::string>{"true", "true"})) << "a press reasserts the enter";
}

TEST_F(RemotePageTest, LeavingTheImageStopsThePeersPointerOnTheEdgeWhereTheLocalOneLeft) {
  CountingPage& p = makePage();
  p.ffi()->ffiModel().pi().platform = "Mac OS";
  p.ffi()->ffiModel().rect = QRectF(0, 0, 1920, 1080);
  // As in a connection window: the page lies inside the window's border, below its tab bar.
  QWidget window;
  window.resize(1000, 700);
  const QPoint pageAt(int(leftToEdge(windowState.get())), int(topToEdge(windowState.get())));
  p.setParent(&window);
  p.move(pageAt);
  window.show();
  // The image's pointer region (the regions have no meta-object of their own).
  RawPointerMouseRegion* region = nullptr;
  for (QWidget* child : p.findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<RawPointerMouseRegion*>(child)) region = found;
  }
  ASSERT_NE(region, nullptr);
  const size_t before = fake::callsOf("wire_session_send_mouse").size();
  // Out through the image's left edge, 300 pixels down it.
  QCursor::setPos(p.mapToGlobal(QPoint(-1, 300)));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(region, &leave);
  fake::settle();
  const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_mouse");
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().args.at(1), R"({"buttons":"","type":"","x":"0","y":"300"})");
  page.reset();
}

TEST_F(RemotePageTest, OnlyTheNewestFullScreenTokenRestores) {
  struct Case {
    const char* name;
    std::function<void(RemotePage&)> between;  // after both transitions, before the restore
    size_t restores;
  };
  const std::vector<Case> cases = {
      {"two quick transitions", [](RemotePage&) {}, 1},
      {"blur in between", [](RemotePage& p) { p.onWindowBlur(); }, 0},
      {"release in between", [](RemotePage& p) { p.releaseInputForTabTransfer(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingPage& p = makePage();
    enterImage();
    p.onWindowEnterFullScreen();
    p.onWindowLeaveFullScreen();
    c.between(p);
    handOvers();
    runFrameAndTurn();
    runFrameAndTurn();
    const std::vector<std::string> sent = handOvers();
    EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), "true")), c.restores);
    EXPECT_FALSE(p.focusRecovery().pendingToken());
    page.reset();
    fake::settle();
  }
}

TEST_F(RemotePageTest, HiddenLifecycleKeepsTheTokenPausedCancelsIt) {
  CountingPage& p = makePage();
  enterImage();
  p.didChangeAppLifecycleState(AppLifecycle::hidden);
  p.onWindowEnterFullScreen();
  const std::optional<int> token = p.focusRecovery().pendingToken();
  ASSERT_TRUE(token);
  runFrameAndTurn();
  EXPECT_EQ(p.focusRecovery().pendingToken(), token) << "a hidden application leaves the token pending";
  handOvers();
  p.didChangeAppLifecycleState(AppLifecycle::resumed);
  runFrameAndTurn();
  EXPECT_FALSE(p.focusRecovery().pendingToken()) << "resuming restores it";
  EXPECT_TRUE(p.keyboardEntered());

  p.onWindowEnterFullScreen();
  p.didChangeAppLifecycleState(AppLifecycle::paused);
  EXPECT_FALSE(p.focusRecovery().pendingToken()) << "paused cancels";
  EXPECT_FALSE(p.keyboardEntered()) << "any state but resumed leaves";
  p.onWindowLeaveFullScreen();
  EXPECT_FALSE(p.focusRecovery().pendingToken()) << "queued while paused is cancelled at once";
}

TEST_F(RemotePageTest, RelativeMouseMovesUpdateTheLockCentreOnceAfterTheLastMove) {
  CountingPage& p = makePage();
  p.onWindowMove();
  clock.advance(RemotePage::kPointerLockCenterDebounce * 2);
  EXPECT_EQ(p.centreUpdates, 0) << "nothing without relative mouse mode";

  EXPECT_FALSE(p.toolbar()->isHidden());
  p.ffi()->inputModel().relativeMouseMode->set(true);
  EXPECT_TRUE(p.toolbar()->isHidden()) << "no toolbar in relative mouse mode";
  for (int i = 0; i < 4; ++i) {
    i % 2 ? p.onWindowResize() : p.onWindowMove();
    clock.advance(Millis{50});
  }
  EXPECT_EQ(p.centreUpdates, 0);
  clock.advance(Millis{50});
  EXPECT_EQ(p.centreUpdates, 1) << "one update, 100 ms after the last move";
  clock.advance(Millis{500});
  EXPECT_EQ(p.centreUpdates, 1);

  p.onWindowRestore();
  p.ffi()->inputModel().cancelPointerLockCenterDebounce();
  clock.advance(Millis{200});
  EXPECT_EQ(p.centreUpdates, 1) << "switching the mode off drops the pending update";
}

TEST_F(RemotePageTest, WaylandPeerSwitchesToMapMode) {
  struct Case {
    const char* name;
    QString platform;
    bool wayland;
    bool supported;
    std::string mode;
    bool set;
  };
  for (const Case& c : {Case{"linux wayland", "Linux", true, true, "legacy", true},
                        Case{"already map", "Linux", true, true, "map", false},
                        Case{"map unsupported", "Linux", true, false, "legacy", false},
                        Case{"x11 linux", "Linux", false, true, "legacy", false},
                        Case{"windows", "Windows", true, true, "legacy", false}}) {
    SCOPED_TRACE(c.name);
    fake::scriptSync("wire_session_is_keyboard_mode_supported", fake::list({{c.supported}, {true}}));
    fake::scriptReplies("wire_session_get_keyboard_mode", {fake::ok({c.mode})});
    CountingPage& p = makePage();
    const size_t setsBefore = fake::callsOf("wire_session_set_keyboard_mode").size();
    PeerInfo& pi = p.ffi()->ffiModel().pi();
    pi.platform = c.platform;
    pi.platformAdditions["is_wayland"] = c.wayland;
    pi.isSet.set(true);
    fake::settle();
    const std::vector<fake::Call> sets = fake::callsOf("wire_session_set_keyboard_mode");
    ASSERT_EQ(sets.size() - setsBefore, c.set ? 1u : 0u);
    if (c.set) {
      EXPECT_EQ(sets.back().args.at(1), "map");
    }
    EXPECT_EQ(p.waylandKeyboardModeNormalized(), c.platform == "Linux" && c.wayland && c.supported);
    page.reset();
    fake::settle();
  }
}

TEST_F(RemotePageTest, FocusInFullScreenPromotesThePointerAndEnters) {
  CountingPage& p = makePage();
  runFrameAndTurn();
  windowState->setFullscreen(true);
  p.onWindowBlur();
  runFrameAndTurn();
  ASSERT_FALSE(p.cursorOverImage().value());
  handOvers();
  p.onWindowFocus();
  runFrameAndTurn();
  runFrameAndTurn();
  EXPECT_TRUE(p.cursorOverImage().value()) << "full screen: the image is the only place for input";
  ASSERT_TRUE(testkit::waitUntil([&] { return p.keyboardEntered(); }));
  EXPECT_EQ(handOvers().back(), "true");
}

TEST_F(RemotePageTest, ToolbarHoverListenerByOwnerKey) {
  CountingPage& p = makePage();
  runFrameAndTurn();
  const RemoteToolbarArgs& args = p.toolbar()->args();
  EXPECT_EQ(args.id, "peer-1");
  EXPECT_EQ(args.ffi, p.ffi());
  EXPECT_EQ(args.state, p.toolbarState());
  std::vector<bool> heard;
  args.setOnEnterOrLeaveImage("toolbar-1", [&](bool enter) { heard.push_back(enter); });
  p.enterView();
  p.leaveView(QPointF(1, 1));
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  args.removeOnEnterOrLeaveImage("someone-else");
  p.enterView();
  EXPECT_EQ(heard.size(), 3u) << "only the owner's key removes the listener";
  args.setOnEnterOrLeaveImage("toolbar-2", [](bool) { throw std::runtime_error("toolbar gone"); });
  EXPECT_NO_THROW(p.leaveView(QPointF(1, 1))) << "a failing listener is ignored";
  EXPECT_FALSE(p.cursorOverImage().value()) << "and the page goes on";
  args.removeOnEnterOrLeaveImage("toolbar-1");
  args.removeOnEnterOrLeaveImage("toolbar-2");
  EXPECT_NO_THROW(p.enterView());
  EXPECT_EQ(heard.size(), 3u) << "the last registration won";
}

TEST_F(RemotePageTest, DialogsShownBeforeTheImageGoOnceItIsReady) {
  CountingPage& p = makePage();
  runFrameAndTurn();
  OverlayDialogManager& dialogs = OverlayDialogManager::of(context);
  EXPECT_EQ(dialogs.count(), 1u) << "the connecting dialog";
  EXPECT_EQ(dialogs.overlay(), &p) << "dialogs cover the whole page";
  p.ffi()->ffiModel().pi().isSet.set(true);
  EXPECT_EQ(dialogs.count(), 1u) << "peer information alone is not the image";
  p.ffi()->ffiModel().waitForFirstImage.set(false);
  EXPECT_EQ(dialogs.count(), 0u) << "the first image dismisses them";
}

TEST_F(RemotePageTest, TheSessionsPromptsShowOverItsOwnPageInAWindowOfTabs) {
  // As in a session window: the window's dialogs cover its whole frame, tab bar and every tab.
  QWidget frame;
  frame.resize(800, 640);
  OverlayDialogManager& windowDialogs = OverlayDialogManager::of(context);
  windowDialogs.setOverlayState(&frame);
  CountingPage& p = makePage(true);
  runFrameAndTurn();
  EXPECT_EQ(p.ffi()->dialogManager().overlay(), &p) << "the session's dialogs stay in its tab";
  QWidget* connecting = nullptr;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() == "loadingText") connecting = widget;
  }
  ASSERT_NE(connecting, nullptr);
  EXPECT_TRUE(p.isAncestorOf(connecting)) << "not over the tab the user looks at";
  EXPECT_EQ(windowDialogs.overlay(), &frame) << "the window's own dialogs keep the frame";
}

TEST_F(RemotePageTest, TheKeyboardLayoutPromptOpensForAMacPeerWithoutAStoredType) {
  struct Case {
    const char* name;
    QString platform;
    std::string stored;
    bool shown;
  };
  for (const Case& c : {Case{"mac peer, nothing chosen", "Mac OS", "", true},
                        Case{"mac peer, ISO stored", "Mac OS", "ISO", false},
                        Case{"windows peer", "Windows", "", false}, Case{"linux peer", "Linux", "", false}}) {
    SCOPED_TRACE(c.name);
    fake::scriptSync("wire_get_local_kb_layout_type", fake::syncText(c.stored));
    CountingPage& p = makePage();
    runFrameAndTurn();
    PeerInfo& pi = p.ffi()->ffiModel().pi();
    pi.platform = c.platform;
    pi.isSet.set(true);
    fake::settle();
    EXPECT_EQ(p.findChild<QWidget*>("kbLayoutTypeChooser") != nullptr, c.shown);
    OverlayDialogManager::of(context).dismissAll();
    page.reset();
    fake::settle();
  }
}

TEST_F(RemotePageTest, RemoteScreenInitialisesTheInputSource) {
  const size_t before = fake::callsOf("wire_main_init_input_source").size();
  const size_t sources = fake::callsOf("wire_main_get_input_source").size();
  DesktopRemoteScreen screen(context, QVariantMap{{"id", "peer-1"}});
  EXPECT_EQ(fake::callsOf("wire_main_init_input_source").size(), before + 1);
  EXPECT_GT(fake::callsOf("wire_main_get_input_source").size(), sources) << "the cached source is refreshed";
  EXPECT_EQ(screen.params().value("id").toString(), "peer-1");
}

TEST(RemotePageLogTest, CallLineRedactsPasswordsAndTokens) {
  const QVariantMap record{{"id", "peer-1"}, {"password", "hunter2"}, {"connToken", "tok-9"},
                           {"nested", QVariantMap{{"password", "deep"}}}};
  const QString json = R"({"id":"peer-1","password":"hunter2","args":[{"connToken":"tok-9"}]})";
  for (const QVariant& args : {QVariant(record), QVariant(json), QVariant(QVariantList{record})}) {
    const QString line = remotePageCallLogLine("new_remote_desktop", args, 7);
    EXPECT_TRUE(line.startsWith("[Remote Page] call new_remote_desktop with args ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" from window 7")) << line.toStdString();
    EXPECT_TRUE(line.contains("peer-1")) << line.toStdString();
    for (const char* secret : {"hunter2", "tok-9", "deep"}) {
      EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
  }
  EXPECT_EQ(redactSecrets(QVariant("plain text with password")).toString(), "plain text with password")
      << "plain text is not JSON and stays as it is";
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

TEST_F(RemotePageTest, TheChatWindowOpensInThePagesOverlayAndHoldsTheKeyboardBack) {
  CountingPage& p = makePage(true);
  enterImage();
  handOvers();
  auto& chat = dynamic_cast<SessionChatModel&>(p.ffi()->chatModel());
  chat.changeCurrentKey("peer-1", kClientModeId);
  chat.toggleChatOverlay(QPointF(40, 60));
  ASSERT_EQ(p.blockableOverlay()->chatWindows().size(), 1u);
  EXPECT_EQ(p.blockableOverlay()->chatWindows()[0]->parentWidget(), &p);
  EXPECT_TRUE(p.overlayBlocked().value());
  EXPECT_EQ(handOvers(), std::vector<std::string>{"false"}) << "the chat takes the keyboard back";
  // The press that leaves the chat window is swallowed and unblocks the image.
  p.blockableOverlayState()->onMiddleBlockedPress();
  EXPECT_FALSE(p.overlayBlocked().value());
  EXPECT_FALSE(chat.isWindowFocus().value());

  // A message while another tab is selected counts as unread for the peer.
  auto unread = UnreadChatCountState::init(context.registry(), "peer-1");
  tabs->add({.key = "peer-2", .label = "peer-2"});
  chat.receive(kClientModeId, "hi");
  EXPECT_EQ(unread->value(), 1);
  tabs->jumpToByKey("peer-1");
  chat.receive(kClientModeId, "again");
  EXPECT_EQ(unread->value(), 1);
}

TEST_F(RemotePageTest, TheQualityMonitorSitsAtTheTopRight) {
  CountingPage& p = makePage();
  fake::scriptReplies("wire_session_get_toggle_option", {fake::ok({true})});
  fake::waitFor(p.ffi()->qualityMonitorModel().checkShowQualityMonitor(p.sessionId()));
  ASSERT_TRUE(p.qualityMonitor()->isVisible());
  EXPECT_EQ(p.qualityMonitor()->geometry().right(), p.width() - 1 - QualityMonitor::kMargin);
  EXPECT_EQ(p.qualityMonitor()->y(), QualityMonitor::kMargin);
  EXPECT_EQ(p.qualityMonitor()->valueOf("Delay"), "- ms");
  // A press on it clears a stale blur, as a press on the image does, but hands nothing over.
  p.onWindowBlur();
  windowState->setFocused(true);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), p.qualityMonitor()->mapToGlobal(QPointF(2, 2)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(p.qualityMonitor(), &press);
  EXPECT_FALSE(p.windowBlurred());
}

}  // namespace
}  // namespace vantor::ui
