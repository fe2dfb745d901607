// test-label: platform
// A window's host channel in the executable, on a private Xvfb split into two monitors of
// different sizes: the theme property of the window, quitting, the microphone check with and
// without a sound server, pointer moves, the work area of full-screen windows, relative mouse
// deltas going to the window that switched the mode on last, and unknown methods.
#include "runner/host_channel/runner_host_channel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "libs/grabix/src/x11/connection.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "src/audio_device/record_probe.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/xvfb.h"
// Last: X's headers define names such as None and CursorShape.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantor::runner {
namespace {

using namespace std::chrono_literals;

// The display of the program: a 1600x900 screen as a 1000x900 monitor and a 600x500 one beside it.
testkit::XvfbServer& display() {
  static testkit::XvfbServer* server = [] {
    auto* made = new testkit::XvfbServer(1600, 900);
    made->run({"xrandr", "--setmonitor", "big", "1000/265x900/238+0+0", "screen"});
    made->run({"xrandr", "--setmonitor", "small", "600/159x500/132+1000+0", "none"});
    testkit::end_with_program([made] { delete made; });
    return made;
  }();
  return *server;
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void pause(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class HostChannelOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testkit::qt_application("xcb", display().name()); }

  void SetUp() override {
    ASSERT_TRUE(display().running());
    window_.setGeometry(100, 100, 300, 200);
    window_.show();
    ASSERT_TRUE(waitUntil([&] { return window_.isVisible() && window_.windowHandle()->isExposed(); }));
  }

  QVariant call(ui::HostChannel& channel, const QString& method, const QVariant& arguments = {}) {
    auto answer = channel.invokeMethod(method, arguments);
    EXPECT_TRUE(answer) << method.toStdString();
    return answer ? answer.value() : QVariant();
  }
  QVariant call(const QString& method, const QVariant& arguments = {}) { return call(channel_, method, arguments); }

  // The window's "_GTK_THEME_VARIANT", read on a connection of its own.
  std::string themeVariant() {
    ::Display* other = grabix::open_connection(display().name().c_str());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string variant;
    XGetWindowProperty(other, window_.winId(), XInternAtom(other, "_GTK_THEME_VARIANT", False), 0, 64, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) variant.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    grabix::close_connection(other);
    return variant;
  }

  FullscreenWorkAreas areas_;
  RelativeMouseState mouse_;
  HostServices services_{mouse_, areas_, audio_device::can_record_from_default_source};
  QWidget window_;
  RunnerHostChannel channel_{services_, &window_};
};

TEST_F(HostChannelOnX, ThemesItsOwnWindow) {
  struct Case {
    const char* name;
    QVariant arguments;
    std::string variant;
  };
  const std::vector<Case> cases = {
      {"dark", QVariantMap{{"themeName", "dark"}}, "dark"},
      {"light", QVariantMap{{"themeName", "light"}}, "light"},
      {"absent", QVariantMap{}, "light"},
      {"not a text", QVariantMap{{"themeName", 5}}, "light"},
      {"any other name", QVariantMap{{"themeName", "system"}}, "dark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(call("setWindowTheme", c.arguments).isValid());
    EXPECT_EQ(themeVariant(), c.variant);
  }
}

TEST_F(HostChannelOnX, MovesThePointerByTheBump) {
  struct Case {
    const char* name;
    QVariant arguments;
    QPoint by;
  };
  const std::vector<Case> cases = {
      {"map", QVariantMap{{"dx", 5}, {"dy", -3}}, {5, -3}},
      {"list", QVariantList{-4, 6}, {-4, 6}},
      {"short list", QVariantList{7}, {7, 0}},
      {"no integer", QVariantMap{{"dx", "a"}, {"dy", 3}}, {0, 3}},
      {"no arguments", QVariant(), {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QCursor::setPos(400, 300);
    ASSERT_TRUE(waitUntil([] { return QCursor::pos() == QPoint(400, 300); }));
    EXPECT_EQ(call("bumpMouse", c.arguments), QVariant(true));
    EXPECT_TRUE(waitUntil([&] { return QCursor::pos() == QPoint(400, 300) + c.by; })) << QCursor::pos().x() << ","
                                                                                       << QCursor::pos().y();
  }
}

TEST_F(HostChannelOnX, ReportsTheWorkAreaOfTheLastFullScreen) {
  EXPECT_FALSE(call("getMacOSWorkAreaSize").isValid()) << "never full screen";
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2) << "the display has two monitors";

  window_.showFullScreen();
  EXPECT_EQ(call("getMacOSWorkAreaSize"), QVariant(QVariantList{1000.0, 900.0}));

  window_.showNormal();
  window_.setGeometry(1100, 100, 300, 200);
  ASSERT_TRUE(waitUntil([&] { return window_.screen() == screens[1]; }));
  window_.showFullScreen();
  EXPECT_EQ(call("getMacOSWorkAreaSize"), QVariant(QVariantList{600.0, 500.0}));
  window_.showNormal();

  // Another window's channel knows only its own.
  QWidget other;
  RunnerHostChannel otherChannel(services_, &other);
  EXPECT_FALSE(call(otherChannel, "getMacOSWorkAreaSize").isValid());
}

TEST_F(HostChannelOnX, SendsTheDeltasToTheWindowThatSwitchedTheModeOnLast) {
  struct Deltas {
    QPoint sum;
    void take(const QString& method, const QVariant& arguments) {
      ASSERT_EQ(method, "onMouseDelta");
      const QVariantMap delta = arguments.toMap();
      sum += QPoint(delta.value("dx").toInt(), delta.value("dy").toInt());
    }
  } first, second;
  auto move = [](int dx, int dy) {
    ASSERT_TRUE(display().run({"xdotool", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy)}));
  };
  channel_.setMethodCallHandler([&](const QString& m, const QVariant& a) { first.take(m, a); });
  QWidget secondWindow;
  secondWindow.setGeometry(500, 100, 200, 200);
  secondWindow.show();
  auto secondChannel = std::make_unique<RunnerHostChannel>(services_, &secondWindow);
  secondChannel->setMethodCallHandler([&](const QString& m, const QVariant& a) { second.take(m, a); });

  ASSERT_EQ(call("enableNativeRelativeMouseMode"), QVariant(true));
  move(6, -2);
  ASSERT_TRUE(waitUntil([&] { return first.sum == QPoint(6, -2); }));

  ASSERT_EQ(call(*secondChannel, "enableNativeRelativeMouseMode"), QVariant(true));
  move(-3, 5);
  ASSERT_TRUE(waitUntil([&] { return second.sum == QPoint(-3, 5); }));
  EXPECT_EQ(first.sum, QPoint(6, -2));

  // The channel that holds the mode goes: its deltas are dropped.
  secondChannel.reset();
  move(2, 2);
  pause(300ms);
  EXPECT_EQ(call("disableNativeRelativeMouseMode"), QVariant(true));
  EXPECT_EQ(call("disableNativeRelativeMouseMode"), QVariant(true)) << "off already";
  EXPECT_FALSE(mouse_.enabled());
  EXPECT_EQ(first.sum, QPoint(6, -2));
}

TEST_F(HostChannelOnX, AnswersTheMicrophoneCheckByTheSoundServer) {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "no sound server for the tests";
  EXPECT_EQ(call("canRecordAudio"), QVariant(1));
  EXPECT_EQ(call("requestRecordAudio"), QVariant(true));
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/vantor-no-sound-server");
  EXPECT_EQ(call("canRecordAudio"), QVariant(-1));
  EXPECT_EQ(call("requestRecordAudio"), QVariant(false));
  qputenv("PULSE_SERVER", server);
}

// Counts the close requests of a window and refuses them, as the UI's windows do while they
// hide instead of closing or ask before closing their sessions.
struct RefusesToClose : QObject {
  int requests = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    ++requests;
    event->ignore();
    return true;
  }
};

TEST_F(HostChannelOnX, LeavesUnknownMethodsUnimplementedAndQuitsOnTerminate) {
  auto answer = channel_.invokeMethod("getWindowColour", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ui::kNotImplemented);

  // The application ends although its windows would not close, and no window is asked to.
  RefusesToClose refuses;
  window_.installEventFilter(&refuses);
  QWidget session;
  session.setGeometry(500, 100, 200, 200);
  session.installEventFilter(&refuses);
  session.show();
  QTimer::singleShot(0, [&] { EXPECT_FALSE(call("terminate").isValid()); });
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  fallback.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(refuses.requests, 0);
  window_.removeEventFilter(&refuses);
  session.removeEventFilter(&refuses);
}

}  // namespace
}  // namespace vantor::runner
