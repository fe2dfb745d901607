// test-label: ui
// The shell's windows on a real window manager (openbox on a private Xvfb): the main window
// closed through the window manager hides while a session window is active, and the program
// ends once no window is active.
#include "ui/main/ui_shell.h"

#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ui_fake_core.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/window_controller.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using testkit::FakeShellHost;
using testkit::waitUntil;

bool exposed(QWidget* frame) { return frame && frame->isVisible() && frame->windowHandle()->isExposed(); }

// Asks the window manager to close the window, as its close button and key do. The request
// names the window: a close key would go to whichever window the manager has just focused,
// and a session window mapped a moment before may still take the focus.
bool closeByWindowManager(QWidget* frame) {
  Display* display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(frame->winId());
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // a direct request of the user
  const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return sent != 0;
}

class UiShellX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> missing = testkit::use_program_desktop()) GTEST_SKIP() << *missing;
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string("light")}, {true}}));
  }
  void TearDown() override { fake::settle(); }
};

TEST_F(UiShellX11Test, ClosingMainWithNothingElseOpenEndsTheProgram) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_TRUE(waitUntil([&] { return exposed(shell->frame(0)); }));
  ASSERT_TRUE(closeByWindowManager(shell->frame(0)));
  EXPECT_TRUE(waitUntil([&] { return !fakes.host(0)->callsOf("terminate").empty(); }));
  EXPECT_FALSE(shell->frame(0)->isVisible());
}

TEST_F(UiShellX11Test, ClosingMainHidesItAndTheLastActiveWindowEndsTheProgram) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_TRUE(waitUntil([&] { return exposed(shell->frame(0)); }));
  ASSERT_EQ(shell->host().createWindow(R"({"type":1,"id":"42"})"), 1);
  fake::waitFor(shell->manager(0)->registerActiveWindow(1));
  // As the main window's placement frames and shows it.
  WindowController remote = WindowController::fromWindowId(shell->host(), 1);
  remote.setFrame(QRectF(100, 100, 800, 600));
  remote.show();
  ASSERT_TRUE(waitUntil([&] { return exposed(shell->frame(1)); }));

  // With a session window open, main only hides.
  ASSERT_TRUE(closeByWindowManager(shell->frame(0)));
  EXPECT_TRUE(waitUntil([&] { return !shell->frame(0)->isVisible(); })) << "main stays";
  EXPECT_TRUE(waitUntil([&] { return shell->manager(0)->activeWindows() == std::set<int64_t>{1}; }));
  fake::settle();
  EXPECT_TRUE(fakes.host(0)->callsOf("terminate").empty());
  EXPECT_TRUE(exposed(shell->frame(1)));

  // The session window leaving the active set, as its close does, is the end.
  fake::waitFor(shell->manager(0)->unregisterActiveWindow(1));
  EXPECT_TRUE(waitUntil([&] { return !fakes.host(0)->callsOf("terminate").empty(); })) << "the program goes on";
}

TEST_F(UiShellX11Test, TheMainWindowsFrameReturnsAfterARestart) {
  const QRect placed(250, 180, 900, 640);
  std::string key, stored;
  {
    FakeShellHost fakes;
    UiShell* shell = &fakes.shell();
    fake::waitFor(shell->start({}));
    ASSERT_TRUE(waitUntil([&] { return exposed(shell->frame(0)); }));
    WindowController::fromWindowId(shell->host(), 0).setFrame(QRectF(placed));
    ASSERT_TRUE(waitUntil([&] { return shell->frame(0)->geometry() == placed; })) << "the window manager moved it";
    // Closing saves at once.
    ASSERT_TRUE(closeByWindowManager(shell->frame(0)));
    ASSERT_TRUE(waitUntil([&] { return !fakes.host(0)->callsOf("terminate").empty(); }));
    const std::vector<fake::Call> writes = fake::callsOf("wire_set_local_ui_option");
    ASSERT_FALSE(writes.empty());
    key = writes.back().args[0];
    stored = writes.back().args[1];
  }
  fake::reset();
  fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string("light")}, {true}}));
  fake::scriptSyncFor("wire_get_local_ui_option", {key}, fake::list({{stored}, {true}}));
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_TRUE(waitUntil([&] { return exposed(shell->frame(0)); }));
  EXPECT_TRUE(waitUntil([&] { return shell->frame(0)->geometry() == placed; }))
      << key << " " << stored << " at " << shell->frame(0)->geometry().x() << "," << shell->frame(0)->geometry().y()
      << " " << shell->frame(0)->width() << "x" << shell->frame(0)->height();
}

}  // namespace
}  // namespace vantor::ui
