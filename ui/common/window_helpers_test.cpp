// test-label: ui
// Window titles, tab labels from the stored peer, connection texts, refreshing the shown
// displays, and the local screens and monitor requests.
#include "ui/common/window_helpers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/common/screens.h"
#include "ui/common/window_frames.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(WindowHelpersTest, WindowNames) {
  const std::vector<std::pair<WindowType, QString>> cases = {
      {WindowType::kMain, "Vantor"},
      {WindowType::kRemoteDesktop, "Remote Desktop - Vantor"},
      {WindowType::kFileTransfer, "File Transfer - Vantor"},
      {WindowType::kViewCamera, "View Camera - Vantor"},
      {WindowType::kPortForward, "Port Forward - Vantor"},
      {WindowType::kTerminal, "Vantor"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(getWindowName(kind, "Vantor"), name);
  EXPECT_EQ(getWindowNameWithId("ann@box", WindowType::kRemoteDesktop, "Vantor"), "ann@box - Remote Desktop - Vantor");
}

TEST(WindowHelpersTest, TabLabelsAddTheStoredHostName) {
  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge = testkit::freshBridge(context);
  struct Case {
    const char* what;
    std::string peer;
    QString alias;
    QString label;
  };
  const std::vector<Case> cases = {
      {"an alias without the host", R"({"info":{"hostname":"Box"}})", "office", "office@Box"},
      {"an alias holding the host in other letters", R"({"info":{"hostname":"Box"}})", "my-BOX-1", "my-BOX-1"},
      {"no alias, no host", R"({"info":{}})", "", "123"},
      {"no record", "", "", "123"},
      {"a record that does not read", "{", "office", "office"},
      {"a host that is not a text", R"({"info":{"hostname":7}})", "", "123"},
  };
  for (const Case& c : cases) {
    fake::scriptSync("wire_main_get_peer_sync", fake::list({{c.peer}, {true}}));
    EXPECT_EQ(getDesktopTabLabel(bridge, "123", c.alias), c.label) << c.what;
  }
  fake::scriptSync("wire_main_get_peer_sync", fake::list({{std::string("no such peer")}, {false}}));
  EXPECT_EQ(getDesktopTabLabel(bridge, "123", "office"), "office");
}

TEST(WindowHelpersTest, ConnectionTexts) {
  auto tr = [](const QString& key) { return "tr(" + key + ")"; };
  EXPECT_EQ(getConnectionText(true, false, "Relay", tr), "tr(Relayed and encrypted connection) (TCP)");
  EXPECT_EQ(getConnectionText(true, true, "", tr), "tr(Direct and encrypted connection)");
  EXPECT_EQ(getConnectionText(false, true, "UDP", tr), "tr(Direct and unencrypted connection) (UDP)");
  EXPECT_EQ(getConnectionText(false, false, "", tr), "tr(Relayed and unencrypted connection)");
}

TEST(WindowHelpersTest, RefreshesEveryShownDisplay) {
  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge = testkit::freshBridge(context);
  const QUuid session = QUuid::createUuid();
  auto refreshed = [] {
    std::vector<std::string> displays;
    for (const fake::Call& c : fake::callsOf("wire_session_refresh")) displays.push_back(c.args[1]);
    return displays;
  };
  fake::waitFor(sessionRefreshVideo(bridge, session, -1, 3));
  EXPECT_EQ(refreshed(), (std::vector<std::string>{"0", "1", "2"}));
  fake::reset();
  fake::waitFor(sessionRefreshVideo(bridge, session, 1, 3));
  EXPECT_EQ(refreshed(), std::vector<std::string>{"1"});
}

TEST(WindowHelpersTest, PeriodicImmediateRunsAfterTheCurrentTaskThenRepeats) {
  testkit::qt_application();
  QObject owner;
  int runs = 0;
  QTimer* timer = periodic_immediate(&owner, 1, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
  while (runs < 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  timer->stop();
  const int stopped = runs;
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, stopped);
}

TEST(WindowHelpersTest, AnotherDisplayInTheSameTab) {
  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge = testkit::freshBridge(context);
  const QUuid session = QUuid::createUuid();
  struct Case {
    int display;
    int current;
    int count;
    bool recordSelection;
    std::string asked;
    bool dropped;
  };
  const Case cases[] = {
      {-1, 0, 3, true, "[0, 1, 2]", false},
      {1, -1, 2, true, "[1]", true},
      {1, 0, 2, false, "[1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked + " from " + std::to_string(c.current));
    fake::reset();
    std::vector<std::string> steps;
    MonitorSession monitor{session, "123", c.current, c.count};
    monitor.recordSelection = [&](int display) { steps.push_back("record " + std::to_string(display)); };
    monitor.dropImage = [&] {
      steps.push_back("drop, core told " + std::to_string(fake::callsOf("wire_session_switch_display").size()));
    };
    monitor.switchToNewDisplay = [&](int display, bool cursor) {
      steps.push_back("switch " + std::to_string(display) + (cursor ? " cursor" : ""));
    };
    EXPECT_TRUE(fake::waitFor(openMonitorInTheSameTab(bridge, c.display, monitor, true, c.recordSelection)).ok());
    const std::vector<fake::Call> told = fake::callsOf("wire_session_switch_display");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].args, (std::vector<std::string>{"true", session.toString(QUuid::WithoutBraces).toStdString(), c.asked}));
    std::vector<std::string> expected;
    if (c.recordSelection) expected.push_back("record " + std::to_string(c.display));
    if (c.dropped) expected.push_back("drop, core told 0");
    expected.push_back("switch " + std::to_string(c.display) + " cursor");
    EXPECT_EQ(steps, expected);
  }
}

TEST(WindowHelpersTest, SetResizableFixesTheCurrentSizeOrFreesIt) {
  testkit::qt_application();
  QWidget window;
  window.resize(640, 480);
  setResizable(&window, false);
  EXPECT_EQ(window.minimumSize(), QSize(640, 480));
  EXPECT_EQ(window.maximumSize(), QSize(640, 480));
  setResizable(&window, true);
  window.resize(800, 600);
  EXPECT_EQ(window.size(), QSize(800, 600));
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST(ScreensTest, DisplayListsAndPoints) {
  EXPECT_EQ(parseDisplayList(R"([{"x":-1920,"y":0,"w":1920,"h":1080},{"x":0,"y":0,"w":2560,"h":1440}])"),
            (QList<ScreenRect>{{-1920, 0, 0, 1080}, {0, 0, 2560, 1440}}));
  EXPECT_TRUE(parseDisplayList("").isEmpty());
  EXPECT_EQ(parseDisplayList(R"([{"x":0,"y":0,"w":10,"h":10},{"x":"bad"}])"), (QList<ScreenRect>{{0, 0, 10, 10}}));
  EXPECT_TRUE(parseDisplayList("{").isEmpty());
  EXPECT_EQ(parseScreenList(R"([{"frame":{"l":0,"t":0,"r":1920,"b":1080},"visibleFrame":{},"scaleFactor":1}])"),
            (QList<ScreenRect>{{0, 0, 1920, 1080}}));

  const ScreenRect rect{0, 0, 100, 50};
  EXPECT_TRUE(isPointInRect({100, 50}, rect));
  EXPECT_TRUE(isPointInRect({0, 0}, rect));
  EXPECT_FALSE(isPointInRect({100.5, 10}, rect));
  EXPECT_FALSE(isPointInRect({10, -1}, rect));

  EXPECT_EQ(parseParamScreenRect({{"screen_rect", QVariantMap{{"l", 1}, {"t", 2}, {"r", 3}, {"b", 4}}}}),
            (ScreenRect{1, 2, 3, 4}));
  EXPECT_FALSE(parseParamScreenRect({{"screen_rect", QVariant()}}));
  EXPECT_FALSE(parseParamScreenRect({}));
}

TEST(ScreensTest, TheCoresDisplaysOrOnWaylandTheMainWindowsScreens) {
  WindowContext context{1, AppType::kRemote, {}};
  bridge::Bridge& bridge = testkit::freshBridge(context);
  int asked = 0;
  auto askMain = [&]() -> QCoro::Task<QString> {
    ++asked;
    co_return QStringLiteral(R"([{"frame":{"l":0,"t":0,"r":800,"b":600}}])");
  };
  fake::scriptSync("wire_main_get_displays", fake::list({{std::string(R"([{"x":0,"y":0,"w":1920,"h":1080}])")}, {true}}));
  EXPECT_EQ(fake::waitFor(getScreenRectList(bridge, false, askMain)), (QList<ScreenRect>{{0, 0, 1920, 1080}}));
  EXPECT_EQ(asked, 0);
  fake::scriptSync("wire_main_current_is_wayland", fake::list({{true}, {true}}));
  EXPECT_EQ(fake::waitFor(getScreenRectList(bridge, false, askMain)), (QList<ScreenRect>{{0, 0, 800, 600}}));
  EXPECT_EQ(asked, 1);
}

TEST(ScreensTest, MonitorRequestsAndScreenFrames) {
  const QJsonObject request =
      QJsonDocument::fromJson(monitorRequest(2, "123", 1, 3, 1, ScreenRect{0, 0, 1920, 1080}).toUtf8()).object();
  EXPECT_EQ(request.value("window_id").toInt(), 2);
  EXPECT_EQ(request.value("peer_id").toString(), "123");
  EXPECT_EQ(request.value("display").toInt(), 1);
  EXPECT_EQ(request.value("display_count").toInt(), 3);
  EXPECT_EQ(request.value("window_type").toInt(), 1);
  EXPECT_EQ(request.value("screen_rect").toObject().value("r").toDouble(), 1920);
  EXPECT_FALSE(QJsonDocument::fromJson(monitorRequest(2, "123", 1, 3, 1, std::nullopt).toUtf8())
                   .object()
                   .contains("screen_rect"));

  const QRectF target = frameOnScreen({1920, 0, 3840, 1080});
  EXPECT_EQ(target, QRectF(1950, 30, 600, 400));
  // A full-screen window counts as on the target screen only when its frame covers the target
  // frame: one on the other screen, on either side, is moved.
  struct Case {
    QRectF current;
    ScreenRect screen;
    bool already;
  };
  const Case cases[] = {
      {{1920, 0, 1920, 1080}, {1920, 0, 3840, 1080}, true},
      {{0, 0, 1920, 1080}, {-1920, 0, 0, 1080}, false},
      {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, false},
      {{0, 0, 1920, 1080}, {0, 1080, 1920, 2160}, false},
      {{1920, 0, 500, 1080}, {1920, 0, 3840, 1080}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alreadyOnScreen(c.current, frameOnScreen(c.screen)), c.already)
        << c.current.x() << "," << c.current.y() << " " << c.screen.left << "," << c.screen.top;
  }
}

}  // namespace
}  // namespace vantor::ui
