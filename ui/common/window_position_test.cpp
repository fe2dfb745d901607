// test-label: ui
// Window frames: the stored text, where a record puts a window (offsets, size bounds, screens),
// the debounced saving on the stand-in core, and restoring main and sub-windows.
#include "ui/common/window_position.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/window_frames.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(LastWindowPositionTest, TextRoundTripAndReading) {
  const LastWindowPosition record{800, 600.5, -10, 20, true, false};
  EXPECT_EQ(record.toString(),
            R"({"width":800.0,"height":600.5,"offsetWidth":-10.0,"offsetHeight":20.0,"isMaximized":true,"isFullscreen":false})");
  EXPECT_EQ(LastWindowPosition::loadFromString(record.toString()), record);
  const LastWindowPosition empty;
  EXPECT_EQ(empty.toString(),
            R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":null,"isFullscreen":null})");
  EXPECT_EQ(LastWindowPosition::loadFromString(empty.toString()), empty);
  // Whole numbers written without a fraction still read.
  EXPECT_EQ(LastWindowPosition::loadFromString(R"({"width":800,"height":600})")->width, 800.0);
  EXPECT_FALSE(LastWindowPosition::loadFromString(""));
  EXPECT_FALSE(LastWindowPosition::loadFromString("[1]"));
  EXPECT_FALSE(LastWindowPosition::loadFromString(R"({"width":"800"})"));
  EXPECT_FALSE(LastWindowPosition::loadFromString(R"({"isMaximized":1})"));
}

TEST(LastWindowPositionTest, PlansTakeOffsetsBoundsAndScreensIntoAccount) {
  const QList<QRectF> oneScreen = {QRectF(0, 0, 1920, 1080)};
  struct Case {
    const char* what;
    LastWindowPosition record;
    bool fromPeer;
    WindowType kind;
    std::optional<int64_t> windowId;
    std::optional<int> display;
    QList<QRectF> screens;
    QSizeF size;
    std::optional<QPointF> position;
  };
  const std::vector<Case> cases = {
      {"kept", {800, 600, 100, 100, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {800, 600}, QPointF(100, 100)},
      {"window 3", {800, 600, 100, 100, {}, {}}, false, WindowType::kRemoteDesktop, 3, {}, oneScreen, {800, 600}, QPointF(190, 190)},
      {"window 3, display 1", {800, 600, 100, 100, {}, {}}, false, WindowType::kRemoteDesktop, 3, 1, oneScreen, {800, 600},
       QPointF(220, 220)},
      {"a peer's record is not moved", {800, 600, 100, 100, {}, {}}, true, WindowType::kRemoteDesktop, 3, 1, oneScreen,
       {800, 600}, QPointF(100, 100)},
      {"file transfer is not moved", {800, 600, 100, 100, {}, {}}, false, WindowType::kFileTransfer, 3, {}, oneScreen,
       {800, 600}, QPointF(100, 100)},
      {"width 0 and height 7000", {0, 7000, 100, 100, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {1280, 720},
       QPointF(100, 100)},
      {"no size", {{}, {}, 100, 100, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {1280, 720}, QPointF(100, 100)},
      {"left 5000 is off screen", {800, 600, 5000, 100, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {800, 600},
       std::nullopt},
      {"9 px overlap", {800, 600, 1911, 100, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {800, 600}, std::nullopt},
      {"10 px overlap", {800, 600, 1910, 100, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {800, 600},
       QPointF(1910, 100)},
      {"the second screen", {800, 600, -1000, 100, {}, {}}, false, WindowType::kMain, {}, {},
       {QRectF(0, 0, 1920, 1080), QRectF(-1920, 0, 1920, 1080)}, {800, 600}, QPointF(-1000, 100)},
      {"one offset only", {800, 600, 100, {}, {}, {}}, false, WindowType::kMain, {}, {}, oneScreen, {800, 600},
       std::nullopt},
      {"no screens, inside", {800, 600, 3000, 3000, {}, {}}, false, WindowType::kMain, {}, {}, {}, {800, 600},
       QPointF(3000, 3000)},
      {"no screens, too far right", {800, 600, 3831, 0, {}, {}}, false, WindowType::kMain, {}, {}, {}, {800, 600},
       std::nullopt},
      {"no screens, above", {800, 600, 0, -1, {}, {}}, false, WindowType::kMain, {}, {}, {}, {800, 600}, std::nullopt},
  };
  for (const Case& c : cases) {
    const RestorePlan plan = planRestore(c.record, c.fromPeer, c.kind, c.windowId, c.display, c.screens);
    EXPECT_EQ(plan.size, c.size) << c.what;
    EXPECT_EQ(plan.position, c.position) << c.what;
  }
}

class WindowPositionsTest : public ::testing::Test {
 protected:
  WindowPositionsTest() { WindowController::fromWindowId(host, 0).setFrame(QRectF(100, 100, 800, 600)); }
  void TearDown() override { fake::settle(); }
  std::vector<std::pair<std::string, std::string>> uiWrites() {
    std::vector<std::pair<std::string, std::string>> writes;
    for (const fake::Call& c : fake::callsOf("wire_set_local_ui_option")) writes.emplace_back(c.args[0], c.args[1]);
    return writes;
  }
  WindowPositions::Hooks hooks() {
    WindowPositions::Hooks h;
    h.isFullscreen = [this] { return fullscreen; };
    h.enterFullscreen = [this] { ++enteredFullscreen; };
    h.screens = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080)}; };
    return h;
  }

  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge_ = testkit::freshBridge(context);
  QWidget mainWidget;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  MultiWindowContext& mainContext = host.adoptMainWindow(&mainWidget, {});
  testkit::ManualUiClock clock;
  bool fullscreen = false;
  int enteredFullscreen = 0;
  WindowPositions positions{bridge_, host, mainContext.channel(), 0, clock, hooks()};
};

TEST_F(WindowPositionsTest, ABurstOfMovesWritesOnceWithTheLastFrame) {
  WindowController main = WindowController::fromWindowId(host, 0);
  for (int x : {110, 120, 130}) {
    main.setFrame(QRectF(x, 100, 800, 600));
    fake::waitFor(positions.saveWindowPosition(WindowType::kMain));
    if (x != 130) clock.advance(Millis(500));
  }
  clock.advance(Millis(999));
  fake::settle();
  EXPECT_TRUE(uiWrites().empty()) << "a second after the last move";
  clock.advance(Millis(1));
  fake::settle();
  ASSERT_EQ(uiWrites().size(), 1u);
  EXPECT_EQ(uiWrites()[0].first, "wm_Main");
  EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromStdString(uiWrites()[0].second)),
            (LastWindowPosition{800, 600, 130, 100, false, false}));

  // The same frame again, with nothing pending: no write, also with flush.
  fake::waitFor(positions.saveWindowPosition(WindowType::kMain));
  fake::waitFor(positions.saveWindowPosition(WindowType::kMain, std::nullopt, true));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  fake::settle();
  EXPECT_EQ(uiWrites().size(), 1u);

  // A flush writes a pending change at once.
  main.setFrame(QRectF(140, 100, 800, 600));
  fake::waitFor(positions.saveWindowPosition(WindowType::kMain));
  fake::waitFor(positions.saveWindowPosition(WindowType::kMain, std::nullopt, true));
  EXPECT_EQ(clock.pendingTimers(), 0u) << "the flush cancelled the pending run";
  clock.advance(Millis(2000));
  fake::settle();
  EXPECT_EQ(uiWrites().size(), 2u);
}

// The application may end within a second of the last move (quitting from the tray, say): the
// engine's positions go with the window, and the frame they still hold must be written then.
TEST_F(WindowPositionsTest, APendingSaveIsWrittenWhenTheEngineGoes) {
  std::optional<WindowPositions> ending;
  ending.emplace(bridge_, host, mainContext.channel(), 0, clock, hooks());
  WindowController::fromWindowId(host, 0).setFrame(QRectF(150, 120, 800, 600));
  fake::waitFor(ending->saveWindowPosition(WindowType::kMain));
  clock.advance(Millis(400));
  ending.reset();
  fake::settle();
  ASSERT_EQ(uiWrites().size(), 1u);
  EXPECT_EQ(uiWrites()[0].first, "wm_Main");
  EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromStdString(uiWrites()[0].second)),
            (LastWindowPosition{800, 600, 150, 120, false, false}));
  clock.advance(Millis(2000));
  fake::settle();
  EXPECT_EQ(uiWrites().size(), 1u) << "written once";
}

TEST_F(WindowPositionsTest, MaximisedAndFullScreenKeepTheNormalFrame) {
  fake::scriptSync("wire_get_local_ui_option",
                   fake::list({{LastWindowPosition{900, 700, 50, 60, false, false}.toString().toStdString()}, {true}}));
  mainWidget.setWindowState(Qt::WindowMaximized);
  fake::waitFor(positions.saveWindowPosition(WindowType::kMain, std::nullopt, true));
  fake::settle();
  ASSERT_EQ(uiWrites().size(), 1u);
  EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromStdString(uiWrites()[0].second)),
            (LastWindowPosition{900, 700, 50, 60, true, false}));

  // Incoming-only builds never store the main window as maximised.
  fake::scriptSync("wire_is_incoming_only", fake::list({{true}, {true}}));
  fullscreen = true;
  fake::waitFor(positions.saveWindowPosition(WindowType::kMain, std::nullopt, true));
  fake::settle();
  ASSERT_EQ(uiWrites().size(), 2u);
  EXPECT_EQ(uiWrites()[1].first, "wm_incoming_Main");
  EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromStdString(uiWrites()[1].second)),
            (LastWindowPosition{900, 700, 50, 60, false, true}));
}

TEST_F(WindowPositionsTest, SubWindowsNeedAnIdAndWritePeerRecords) {
  fake::waitFor(positions.saveWindowPosition(WindowType::kRemoteDesktop));
  EXPECT_EQ(clock.pendingTimers(), 0u);

  const int64_t id = *host.createWindow("{}");
  host.context(id)->channel().setMethodHandler([](MethodCall call) -> QCoro::Task<QVariant> {
    co_return call.method == "get_remote_list" ? QVariant("peer-a,,peer-b") : QVariant();
  });
  WindowController sub = WindowController::fromWindowId(host, id);
  sub.setFrame(QRectF(10, 20, 640, 480));
  fake::waitFor(positions.saveWindowPosition(WindowType::kRemoteDesktop, id, true));
  fake::settle();
  ASSERT_EQ(uiWrites().size(), 1u);
  EXPECT_EQ(uiWrites()[0].first, "wm_RemoteDesktop");
  const std::vector<fake::Call> peers = fake::callsOf("wire_main_set_peer_ui_option_sync");
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].args[0], "peer-a");
  EXPECT_EQ(peers[1].args[0], "peer-b");
  EXPECT_EQ(peers[0].args[2], uiWrites()[0].second);

  // Closed while maximised: a peer's earlier normal frame stays, with the flag.
  fake::scriptSync("wire_main_get_peer_ui_option_sync",
                   fake::list({{LastWindowPosition{300, 200, 5, 6, false, false}.toString().toStdString()}, {true}}));
  host.context(id)->window()->setWindowState(Qt::WindowMaximized);
  fake::waitFor(positions.saveWindowPosition(WindowType::kRemoteDesktop, id, true));
  fake::settle();
  const std::vector<fake::Call> again = fake::callsOf("wire_main_set_peer_ui_option_sync");
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromStdString(again[2].args[2])),
            (LastWindowPosition{300, 200, 5, 6, true, false}));
}

TEST_F(WindowPositionsTest, RestoringSubWindowsAndTheMainWindow) {
  const int64_t id = *host.createWindow("{}");
  WindowController sub = WindowController::fromWindowId(host, id);
  fake::scriptSync("wire_get_local_ui_option",
                   fake::list({{LastWindowPosition{640, 480, 100, 100, true, false}.toString().toStdString()}, {true}}));
  fake::waitFor(positions.restoreWindowPosition(WindowType::kRemoteDesktop, id));
  EXPECT_EQ(sub.getFrame(), QRectF(100 + 30 * id, 100 + 30 * id, 640, 480));
  clock.advance(Millis(299));
  EXPECT_FALSE(sub.isMaximized());
  clock.advance(Millis(1));
  EXPECT_TRUE(sub.isMaximized());

  // Full screen: the frame is not applied, the window's own state goes full screen later.
  fake::scriptSync("wire_get_local_ui_option",
                   fake::list({{LastWindowPosition{640, 480, 0, 0, false, true}.toString().toStdString()}, {true}}));
  WindowPositions own{bridge_, host, host.context(id)->channel(), id, clock, hooks()};
  fake::waitFor(own.restoreWindowPosition(WindowType::kViewCamera, id));
  EXPECT_EQ(enteredFullscreen, 0);
  clock.advance(Millis(300));
  EXPECT_EQ(enteredFullscreen, 1);

  // The main window moves to the stored place and is then maximised.
  WindowController main = WindowController::fromWindowId(host, 0);
  fake::scriptSync("wire_get_local_ui_option",
                   fake::list({{LastWindowPosition{1000, 700, 40, 50, true, false}.toString().toStdString()}, {true}}));
  fake::waitFor(positions.restoreWindowPosition(WindowType::kMain));
  EXPECT_EQ(main.getFrame().topLeft(), QPointF(40, 50));
  EXPECT_TRUE(main.isMaximized());

  // With the variable set nothing moves.
  mainWidget.setWindowState(Qt::WindowNoState);
  main.setFrame(QRectF(1, 2, 300, 200));
  fake::scriptSync("wire_main_get_env", fake::list({{std::string("1")}, {true}}));
  fake::waitFor(positions.restoreWindowPosition(WindowType::kMain));
  EXPECT_EQ(main.getFrame(), QRectF(1, 2, 300, 200));
  EXPECT_EQ(fake::callsOf("wire_main_get_env").back().args,
            std::vector<std::string>{"DISABLE_VANTOR_RESTORE_WINDOW_POSITION"});
}

TEST_F(WindowPositionsTest, WindowsMovedOntoScreensAndNewConnections) {
  const int64_t id = *host.createWindow("{}");
  WindowController sub = WindowController::fromWindowId(host, id);
  WindowFrames::Hooks frameHooks;
  frameHooks.isFullscreen = [this] { return fullscreen; };
  frameHooks.enterFullscreen = [this] { ++enteredFullscreen; };
  WindowFrames frames(host, id, positions, clock, frameHooks);

  frames.tryMoveToScreenAndSetFullscreen(std::nullopt);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // Full screen on the target screen already: not moved again.
  fullscreen = true;
  sub.setFrame(QRectF(1920, 0, 1920, 1080));
  frames.tryMoveToScreenAndSetFullscreen(ScreenRect{1920, 0, 3840, 1080});
  EXPECT_EQ(sub.getFrame(), QRectF(1920, 0, 1920, 1080));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // Full screen on another screen: moved and made full screen again.
  frames.tryMoveToScreenAndSetFullscreen(ScreenRect{-1920, 0, 0, 1080});
  EXPECT_EQ(sub.getFrame(), QRectF(-1890, 30, 600, 400));
  clock.advance(Millis(299));
  EXPECT_EQ(enteredFullscreen, 0);
  clock.advance(Millis(1));
  EXPECT_EQ(enteredFullscreen, 1);

  // A second connection in a window that has a tab does not move it; a first one restores.
  fullscreen = false;
  fake::scriptSync("wire_get_local_ui_option",
                   fake::list({{LastWindowPosition{640, 480, 100, 100, false, false}.toString().toStdString()}, {true}}));
  sub.setFrame(QRectF(5, 5, 300, 300));
  fake::waitFor(frames.setNewConnectWindowFrame("peer", 1, WindowType::kRemoteDesktop, std::nullopt, std::nullopt));
  EXPECT_EQ(sub.getFrame(), QRectF(5, 5, 300, 300));
  fake::waitFor(frames.setNewConnectWindowFrame("peer", 0, WindowType::kRemoteDesktop, std::nullopt, std::nullopt));
  EXPECT_EQ(sub.getFrame(), QRectF(100 + 30 * id, 100 + 30 * id, 640, 480));
}

}  // namespace
}  // namespace vantor::ui
