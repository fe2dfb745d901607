// test-label: ui
// Window states, dragging and closing as a real window manager does them: openbox on a private
// Xvfb, the pointer and keys driven by xdotool.
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_eventually.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

namespace vantor::ui {
namespace {

testkit::ManagedDisplay& desktop() { return testkit::program_desktop(); }

QApplication& app() { return testkit::qt_application("xcb", desktop().name()); }

struct Journal : MultiWindowListener {
  void onWindowEvent(const QString& event) override { events.push_back(event.toStdString()); }
  bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  std::vector<std::string> events;
};

// A session window's page: a press on it drags the window, as a title area does.
struct DragArea : QWidget {
  explicit DragArea(WindowController controller, QWidget* parent) : QWidget(parent), controller(controller) {}
  void mousePressEvent(QMouseEvent*) override { controller.startDragging(); }
  WindowController controller;
};

class MultiWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop().ready()) GTEST_SKIP() << "needs Xvfb and openbox";
    if (!testkit::find_program("xdotool")) GTEST_SKIP() << "needs xdotool";
    app();
    main_widget = std::make_unique<QWidget>();
    host.adoptMainWindow(main_widget.get(), {});
    ASSERT_EQ(host.createWindow("{}"), 1);
    host.context(1)->channel().addListener(&journal);
    controller.setFrame(QRectF(100, 100, 400, 300));
    controller.show();
    ASSERT_TRUE(testkit::qt_eventually([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }));
    controller.focus();
    testkit::qt_eventually([&] { return journal.saw("focus"); }, std::chrono::seconds(2));
    testkit::qt_eventually([] { return false; }, std::chrono::milliseconds(400));  // "moved" and "resized" of the show
    journal.events.clear();
  }
  QWidget* window() { return host.context(1)->window(); }
  std::string window_id() { return std::to_string(window()->winId()); }

  MultiWindowHost host{[](MultiWindowContext& context) {
    auto* page = new DragArea(WindowController::fromWindowId(context.host(), context.id()), context.window());
    page->resize(400, 300);
  }};
  std::unique_ptr<QWidget> main_widget;  // made once the application is
  Journal journal;
  WindowController controller = WindowController::fromWindowId(host, 1);
};

TEST_F(MultiWindowX11Test, StateChangesRaiseTheirEventsInOrder) {
  const std::vector<std::pair<std::function<void()>, std::string>> steps = {
      {[&] { controller.maximize(); }, "maximize"},
      {[&] { controller.unmaximize(); }, "unmaximize"},
      {[&] { controller.setFullscreen(true); }, "enter-full-screen"},
      {[&] { controller.setFullscreen(false); }, "leave-full-screen"},
      {[&] { controller.minimize(); }, "minimize"},
      {[&] { window()->showNormal(); }, "restore"},
  };
  std::vector<std::string> expected;
  for (const auto& [step, event] : steps) {
    step();
    expected.push_back(event);
    EXPECT_TRUE(testkit::qt_eventually([&] { return journal.saw(event); })) << event;
  }
  const std::set<std::string> states(expected.begin(), expected.end());
  std::vector<std::string> seen;
  std::copy_if(journal.events.begin(), journal.events.end(), std::back_inserter(seen),
               [&](const std::string& e) { return states.contains(e); });
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(controller.isMinimized());
}

TEST_F(MultiWindowX11Test, APointerDragAfterStartDraggingMovesTheWindow) {
  const QPointF before = controller.getFrame().topLeft();
  ASSERT_TRUE(desktop().run({"xdotool", "mousemove", "--sync", "300", "250", "mousedown", "1"}));
  testkit::qt_eventually([] { return false; }, std::chrono::milliseconds(300));  // the press reaches the page
  for (int step = 1; step <= 10; ++step) {
    const std::string x = std::to_string(300 + step * 20), y = std::to_string(250 + step * 15);
    ASSERT_TRUE(desktop().run({"xdotool", "mousemove", x, y}));
    testkit::qt_eventually([] { return false; }, std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(desktop().run({"xdotool", "mouseup", "1"}));
  EXPECT_TRUE(testkit::qt_eventually([&] { return controller.getFrame().topLeft() != before && journal.saw("moved"); }));
  EXPECT_TRUE(journal.saw("move"));
  const QPointF moved = controller.getFrame().topLeft() - before;
  EXPECT_NEAR(moved.x(), 200, 4);
  EXPECT_NEAR(moved.y(), 150, 4);
}

TEST_F(MultiWindowX11Test, PreventCloseTurnsTheManagersCloseIntoAnEvent) {
  // The window manager's close key, asked again while the manager has not yet focused the
  // window (the key goes to the focused window only).
  auto close_by_manager = [&] {
    for (int attempt = 0; attempt < 5 && !journal.saw("close"); ++attempt) {
      desktop().run({"xdotool", "windowactivate", "--sync", window_id(), "key", "--clearmodifiers", "alt+F4"});
      testkit::qt_eventually([&] { return journal.saw("close"); }, std::chrono::seconds(1));
    }
    return journal.saw("close");
  };
  controller.setPreventClose(true);
  EXPECT_TRUE(close_by_manager());
  testkit::qt_eventually([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(window()->isVisible());

  controller.setPreventClose(false);
  journal.events.clear();
  EXPECT_TRUE(close_by_manager());
  EXPECT_TRUE(testkit::qt_eventually([&] { return !window()->isVisible(); }));
}

}  // namespace
}  // namespace vantor::ui
