// test-label: ui
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <map>

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

struct Received {
  int64_t window;
  QString method;
  QVariant argument;
};

// Every window of a fake host: window 0 runs the manager under test, the others record each call
// and answer what the test scripted for their id and the method (false to "active_session" and
// "active_display_session", else null, when nothing).
class MultiWindowManagerTest : public ::testing::Test {
 protected:
  MultiWindowManagerTest() {
    host.adoptMainWindow(&main_widget, {});
    hooks.openNewConnectionsInTabs = [this] { return tabs; };
    hooks.restoreWindowPosition = [this](WindowType kind, int64_t id, QString peer) -> QCoro::Task<> {
      restored.push_back(windowTypeText(kind) + " " + QString::number(id) + " " + peer);
      co_return;
    };
    hooks.saveWindowPosition = [this](WindowType kind, int64_t id) -> QCoro::Task<QString> {
      saved.push_back(windowTypeText(kind) + " " + QString::number(id));
      co_return QString();
    };
    hooks.windowName = [](WindowType kind, QString peer) { return peer + " - " + windowTypeText(kind); };
    manager.emplace(*host.context(0), hooks);
  }

  void answerCalls(MultiWindowContext& window) {
    window.channel().setMethodHandler([this, id = window.id()](MethodCall call) -> QCoro::Task<QVariant> {
      received.push_back({id, call.method, call.arguments});
      auto scripted = replies.find({id, call.method});
      if (scripted != replies.end()) co_return scripted->second;
      // Unless told otherwise a window shows nobody.
      if (call.method.startsWith("active_")) co_return false;
      co_return QVariant();
    });
  }

  MultiWindowResult run(QCoro::Task<MultiWindowResult> task) {
    MultiWindowResult result = fake::waitFor(std::move(task));
    QCoreApplication::processEvents();  // the queued show of a new window
    return result;
  }

  // A remote desktop window made by the manager with tabs off, then the requests made so far
  // forgotten.
  int64_t remoteWindow(const QString& peer) {
    const bool was = tabs;
    tabs = false;
    EXPECT_TRUE(run(manager->newRemoteDesktop({.peerId = peer})).ok());
    tabs = was;
    received.clear();
    return manager->findWindowsByType(WindowType::kRemoteDesktop).back();
  }

  std::vector<QString> methods() const {
    std::vector<QString> names;
    for (const Received& r : received) names.push_back(QString::number(r.window) + ":" + r.method);
    return names;
  }

  bool shown(int64_t id) { return !WindowController::fromWindowId(host, id).isHidden(); }

  QApplication& qt = testkit::qt_application();
  std::vector<QStringList> launched;
  MultiWindowHost host{[this](MultiWindowContext& window) {
    launched.push_back(window.arguments());
    answerCalls(window);
  }};
  QWidget main_widget;
  bool tabs = false;
  std::vector<QString> restored, saved;
  std::vector<Received> received;
  std::map<std::pair<int64_t, QString>, QVariant> replies;
  MultiWindowManagerHooks hooks;
  std::optional<MultiWindowManager> manager;
};

TEST(MultiWindowRecordsTest, KeysInOrderAndOptionalOnesOnlyWhenGiven) {
  struct Case {
    QString record, text;
  } cases[] = {
      {sessionRecord(WindowType::kRemoteDesktop, {.peerId = "123"}),
       R"({"type":1,"id":"123","password":null,"forceRelay":null})"},
      {sessionRecord(WindowType::kPortForward, {.peerId = "9",
                                                .forceRelay = true,
                                                .loginMethod = "ssh",
                                                .password = "pw",
                                                .isSharedPassword = false,
                                                .switchUuid = "u",
                                                .connToken = "t",
                                                .isRDP = true}),
       R"({"type":4,"id":"9","password":"pw","forceRelay":true,"switch_uuid":"u","isRDP":true,)"
       R"("isSharedPassword":false,"connToken":"t","loginMethod":"ssh"})"},
      {terminalRecord({.peerId = "7"}),
       R"({"type":5,"id":"7","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"},
      {monitorRecord(1, "5", 2, -1, 3, std::nullopt),
       R"({"type":1,"id":"5","tab_window_id":2,"display":-1,"displays":[0,1,2]})"},
      {monitorRecord(3, "5", 2, 1, 3, QRectF(QPointF(10, 20), QPointF(1930.5, 1100))),
       R"({"type":3,"id":"5","tab_window_id":2,"display":1,"displays":[1],)"
       R"("screen_rect":{"l":10.0,"t":20.0,"r":1930.5,"b":1100.0}})"},
      {moveRecord(WindowType::kViewCamera, "5", 4, "8c1d"),
       R"({"type":3,"id":"5","tab_window_id":4,"session_id":"8c1d"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record, c.text);
}

TEST(MultiWindowRecordsTest, KindsAndTheirTextForms) {
  EXPECT_EQ(windowTypeText(WindowType::kRemoteDesktop), "WindowType.RemoteDesktop");
  EXPECT_EQ(windowTypeText(WindowType::kUnknown), "WindowType.Unknown");
  EXPECT_EQ(windowTypeFromIndex(5), WindowType::kTerminal);
  EXPECT_EQ(windowTypeFromIndex(6), WindowType::kUnknown);
  EXPECT_EQ(windowTypeFromIndex(-1), WindowType::kUnknown);
}

TEST_F(MultiWindowManagerTest, TabsOffMakesAWindowPerPeerWithItsFrameTitleAndRecord) {
  remoteWindow("A");
  remoteWindow("B");
  replies[{1, "active_session"}] = false;
  replies[{2, "active_session"}] = false;
  ASSERT_TRUE(run(manager->newRemoteDesktop({.peerId = "C", .password = "pw"})).ok());
  EXPECT_EQ(methods(), (std::vector<QString>{"1:active_session", "2:active_session"}));
  EXPECT_EQ(received[0].argument, "C");

  ASSERT_EQ(launched.size(), 3u);
  EXPECT_EQ(launched[2], (QStringList{"multi_window", "3",
                                      R"({"type":1,"id":"C","password":"pw","forceRelay":null})"}));
  EXPECT_EQ(manager->findWindowsByType(WindowType::kRemoteDesktop), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(manager->activeWindows(), (std::set<int64_t>{1, 2, 3}));
  QWidget* window = host.context(3)->window();
  EXPECT_EQ(window->size(), QSize(1340, 780));
  EXPECT_EQ(window->windowTitle(), "C - WindowType.RemoteDesktop");
  EXPECT_TRUE(shown(3));
}

TEST_F(MultiWindowManagerTest, APeerAlreadyShownIsNotOpenedAgain) {
  remoteWindow("A");
  remoteWindow("B");
  // Tabs on and two windows: each is asked in turn, the answer of the second ends it.
  tabs = true;
  replies[{1, "active_session"}] = false;
  replies[{2, "active_session"}] = true;
  const MultiWindowResult result = run(manager->newRemoteDesktop({.peerId = "B"}));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().reply.has_value());
  EXPECT_EQ(methods(), (std::vector<QString>{"1:active_session", "2:active_session"}));
  EXPECT_EQ(launched.size(), 2u);

  // An answer that is not a boolean ends the request with an error; no window is made.
  received.clear();
  replies[{1, "active_session"}] = "yes";
  EXPECT_FALSE(run(manager->newRemoteDesktop({.peerId = "B"})).ok());
  EXPECT_EQ(launched.size(), 2u);
}

TEST_F(MultiWindowManagerTest, OverlappingRequestsForOnePeerMakeOneWindow) {
  remoteWindow("A");
  // Windows 2 and 3 will be C's.
  replies[{2, "active_session"}] = true;
  replies[{3, "active_session"}] = true;
  for (WindowType kind : {WindowType::kRemoteDesktop, WindowType::kTerminal}) {
    SCOPED_TRACE(windowTypeText(kind).toStdString());
    auto open = [&] {
      return kind == WindowType::kTerminal ? manager->newTerminal({.peerId = "C"})
                                           : manager->newRemoteDesktop({.peerId = "C"});
    };
    const size_t before = launched.size();
    QCoro::Task<MultiWindowResult> first = open();
    QCoro::Task<MultiWindowResult> second = open();
    EXPECT_TRUE(run(std::move(first)).ok());
    EXPECT_TRUE(run(std::move(second)).ok());
    EXPECT_EQ(launched.size(), before + 1);
  }
}

TEST_F(MultiWindowManagerTest, TabsOnWithOneWindowHandsTheSessionOverWithoutAProbe) {
  remoteWindow("A");
  tabs = true;
  replies[{1, "new_remote_desktop"}] = "selected";
  const MultiWindowResult result = run(manager->newRemoteDesktop({.peerId = "A"}));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().reply, QVariant("selected"));
  EXPECT_EQ(methods(), (std::vector<QString>{"1:new_remote_desktop"}));
  EXPECT_EQ(received[0].argument, R"({"type":1,"id":"A","password":null,"forceRelay":null})");
}

TEST_F(MultiWindowManagerTest, TabsOffReusesTheFirstHiddenWindowOfTheKind) {
  remoteWindow("A");
  remoteWindow("B");
  WindowController::fromWindowId(host, 2).hide();
  fake::waitFor(manager->unregisterActiveWindow(2));
  EXPECT_EQ(manager->inactiveWindows(), (std::set<int64_t>{2}));
  replies[{1, "active_session"}] = false;
  replies[{2, "active_session"}] = false;

  ASSERT_TRUE(run(manager->newRemoteDesktop({.peerId = "C"})).ok());
  EXPECT_EQ(methods(), (std::vector<QString>{"1:active_session", "2:active_session", "2:new_remote_desktop"}));
  EXPECT_EQ(restored, (std::vector<QString>{"WindowType.RemoteDesktop 2 C"}));
  EXPECT_FALSE(shown(2)) << "a remote desktop window shows itself";
  EXPECT_EQ(manager->activeWindows(), (std::set<int64_t>{1, 2}));
  EXPECT_TRUE(manager->inactiveWindows().empty());
  EXPECT_EQ(launched.size(), 2u);
}

TEST_F(MultiWindowManagerTest, ACameraTabMovedOutGoesToAHiddenCameraWindowWhichTheManagerShows) {
  ASSERT_TRUE(run(manager->newViewCamera({.peerId = "A"})).ok());  // window 1
  WindowController::fromWindowId(host, 1).hide();
  fake::waitFor(manager->unregisterActiveWindow(1));
  received.clear();

  ASSERT_TRUE(run(manager->moveTabToNewWindow(4, "A", "8c1d", WindowType::kViewCamera)).ok());
  EXPECT_EQ(methods(), (std::vector<QString>{"1:new_view_camera"}));
  EXPECT_EQ(received[0].argument, moveRecord(WindowType::kViewCamera, "A", 4, "8c1d"));
  EXPECT_TRUE(shown(1));
  EXPECT_EQ(manager->activeWindows(), (std::set<int64_t>{1}));

  received.clear();
  ASSERT_TRUE(run(manager->moveTabToNewWindow(4, "A", "8c1d", WindowType::kFileTransfer)).ok());
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(MultiWindowManagerTest, OtherKindsOpenInTheirOneWindowButTerminalsAlwaysGetANewOne) {
  for (WindowType kind : {WindowType::kFileTransfer, WindowType::kTerminal}) {
    SCOPED_TRACE(windowTypeText(kind).toStdString());
    auto open = [&](const QString& peer) {
      return kind == WindowType::kTerminal ? manager->newTerminal({.peerId = peer})
                                           : manager->newFileTransfer({.peerId = peer});
    };
    ASSERT_TRUE(run(open("A")).ok());
    const int64_t first = manager->findWindowsByType(kind).back();
    WindowController::fromWindowId(host, first).hide();
    fake::waitFor(manager->unregisterActiveWindow(first));
    received.clear();
    replies[{first, "active_session"}] = false;

    ASSERT_TRUE(run(open("B")).ok());
    if (kind == WindowType::kTerminal) {
      EXPECT_EQ(methods(), (std::vector<QString>{QString::number(first) + ":active_session"}));
      EXPECT_EQ(manager->findWindowsByType(kind).size(), 2u);
      EXPECT_EQ(launched.back()[2],
                R"({"type":5,"id":"B","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})");
    } else {
      // One hidden window, none active: it is the one called, and it brings itself up.
      EXPECT_EQ(methods(), (std::vector<QString>{QString::number(first) + ":new_file_transfer"}));
      EXPECT_EQ(manager->findWindowsByType(kind).size(), 1u);
    }
  }
}

TEST_F(MultiWindowManagerTest, AMonitorOfAllDisplaysOpensItsOwnWindowWithoutAProbe) {
  remoteWindow("A");
  ASSERT_TRUE(run(manager->openMonitorSession(1, "A", -1, 3, std::nullopt, 1)).ok());
  EXPECT_TRUE(received.empty()) << "one remote window is not asked";
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[1][2], R"({"type":1,"id":"A","tab_window_id":1,"display":-1,"displays":[0,1,2]})");
  EXPECT_EQ(host.context(2)->window()->size(), QSize(1320, 760));

  // Two windows now: each is asked for that display; the first that shows it ends the request.
  replies[{1, "active_display_session"}] = true;
  ASSERT_TRUE(run(manager->openMonitorSession(1, "A", 1, 3, QRectF(0, 0, 100, 100), 1)).ok());
  EXPECT_EQ(methods(), (std::vector<QString>{"1:active_display_session"}));
  EXPECT_EQ(received[0].argument, R"({"id":"A","display":1})");
  EXPECT_EQ(launched.size(), 2u);
}

TEST_F(MultiWindowManagerTest, CallsGoToTheFirstActiveWindowAndMainIsAlwaysWindowZero) {
  MultiWindowResult nobody = run(manager->call(WindowType::kPortForward, "x", {}));
  ASSERT_TRUE(nobody.ok());
  EXPECT_FALSE(nobody.value().reply.has_value());

  remoteWindow("A");
  remoteWindow("B");
  fake::waitFor(manager->unregisterActiveWindow(1));
  replies[{2, "ping"}] = 2;
  EXPECT_EQ(run(manager->call(WindowType::kRemoteDesktop, "ping", {})).value().reply, QVariant(2));

  // A sub-window's manager reaches window 0, active or not.
  answerCalls(*host.context(0));
  replies[{0, "main_window_on_top"}] = true;
  MultiWindowManager sub(*host.context(2), {});
  EXPECT_EQ(run(sub.call(WindowType::kMain, "main_window_on_top", QString())).value().reply, QVariant(true));
  EXPECT_EQ(received.back().window, 0);
}

TEST_F(MultiWindowManagerTest, ListenersRunInOrderOnEveryChangeAndWindowZeroIsNeverInactive) {
  std::vector<std::string> log;
  manager->registerActiveWindowListener([&]() -> QCoro::Task<> {
    log.push_back("first");
    EXPECT_FALSE(manager->registerActiveWindowListener([]() -> QCoro::Task<> { co_return; }));
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    log.push_back("first done");
  });
  manager->registerActiveWindowListener([&]() -> QCoro::Task<> {
    log.push_back("second");
    co_return;
  });
  fake::waitFor(manager->registerActiveWindow(0));
  fake::waitFor(manager->unregisterActiveWindow(0));
  EXPECT_EQ(log, (std::vector<std::string>{"first", "first done", "second", "first", "first done", "second"}));
  EXPECT_TRUE(manager->activeWindows().empty());
  EXPECT_TRUE(manager->inactiveWindows().empty());
}

TEST_F(MultiWindowManagerTest, ClosingSavesOneTerminalFrameAndClosesEveryWindow) {
  for (const char* peer : {"A", "B", "C"}) ASSERT_TRUE(run(manager->newTerminal({.peerId = peer})).ok());
  remoteWindow("D");
  for (int64_t id = 1; id <= 4; ++id) ASSERT_TRUE(shown(id));
  fake::waitFor(manager->closeAllSubWindows());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<QString>{"WindowType.RemoteDesktop 4", "WindowType.Terminal 3"}));
  for (int64_t id = 1; id <= 4; ++id) EXPECT_FALSE(shown(id)) << id;
  EXPECT_TRUE(manager->findWindowsByType(WindowType::kTerminal).empty());
  EXPECT_TRUE(manager->findWindowsByType(WindowType::kRemoteDesktop).empty());
  EXPECT_TRUE(manager->activeWindows().empty());
}

TEST_F(MultiWindowManagerTest, RemoteWindowCoordinatesTravelThroughTheMainWindow) {
  remoteWindow("A");
  remoteWindow("B");
  remoteWindow("C");
  fake::waitFor(manager->unregisterActiveWindow(3));  // hidden windows are not asked
  const RemoteWindowCoords coords{QRectF(10, 20, 800, 600), QRectF(10, 48, 800, 572), {{"scale", 1.5}}, {{"x", 3}}, {}, "B"};
  replies[{2, "remote_window_coords"}] =
      QString::fromUtf8(QJsonDocument(coords.toJson()).toJson(QJsonDocument::Compact));
  host.context(0)->channel().setMethodHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
    const bridge::BridgeResult<QStringList> texts =
        co_await manager->getOtherRemoteWindowCoords(call.arguments.toString().toLongLong());
    co_return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts.value())).toJson());
  });

  MultiWindowManager remote(*host.context(1), {});
  ManagedOtherRemoteWindows others(remote);
  const auto got = fake::waitFor(others.coordsFromMain());
  ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
  EXPECT_EQ(got.value(), std::vector<RemoteWindowCoords>{coords});
  EXPECT_EQ(methods(), (std::vector<QString>{"2:remote_window_coords"})) << "not the asking window";

  // A main window that answers something else is an error for the asking window.
  answerCalls(*host.context(0));
  for (QVariant bad : {QVariant("{}"), QVariant(R"(["{\"windowRect\":1}"])"), QVariant(R"([{}])")}) {
    replies[{0, "remote_window_coords"}] = bad;
    EXPECT_FALSE(fake::waitFor(remote.getOtherRemoteWindowCoordsFromMain()).ok()) << bad.toString().toStdString();
  }

  // The asking window's own frame, none while it is hidden.
  WindowController window = WindowController::fromWindowId(host, 1);
  window.setFrame(QRectF(40, 30, 640, 480));
  window.show();
  EXPECT_EQ(others.currentFrame(), QRectF(40, 30, 640, 480));
  window.hide();
  EXPECT_EQ(others.currentFrame(), std::nullopt);
}

}  // namespace
}  // namespace vantor::ui
