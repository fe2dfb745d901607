// test-label: ui
// A required update brings the main window to the front on a real window manager (openbox on a
// private Xvfb): another window had the focus, the main window was minimised.
#include "ui/common/update_check.h"

#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using testkit::waitUntil;

TEST(UpdateCheckX11Test, ARequiredUpdateActivatesTheMainWindow) {
  testkit::ManagedDisplay& desktop = testkit::program_desktop();
  if (!desktop.ready()) GTEST_SKIP() << "needs Xvfb and openbox";
  testkit::qt_application("xcb", desktop.name());
  fake::reset();
  fake::scriptRepliesFor("wire_main_get_common", {"qv-update-check"},
                         {fake::ok({std::string(R"({"available":true,"required":true})")})});
  testkit::ManualUiClock clock;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget frame;
  QWidget other;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  ASSERT_TRUE(window.createBridge());
  host.adoptMainWindow(&frame, {});
  window.setWindowHost(&host);
  OverlayDialogManager::of(window).setOverlayState(&frame);
  for (QWidget* shown : {&frame, &other}) {
    shown->setGeometry(200, 200, 600, 400);
    shown->show();
    ASSERT_TRUE(waitUntil([&] { return shown->windowHandle() && shown->windowHandle()->isExposed(); }));
  }
  other.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
  frame.showMinimized();
  ASSERT_TRUE(waitUntil([&] { return frame.isMinimized() || !frame.windowHandle()->isExposed(); }));

  UpdateCheck::of(window).start();
  clock.advance(UpdateCheck::kFirstCheck);
  EXPECT_TRUE(waitUntil([&] { return frame.isActiveWindow() && frame.windowHandle()->isExposed(); }));
  EXPECT_TRUE(UpdateCheck::of(window).dialogOpen());
  window.close();
}

}  // namespace
}  // namespace vantor::ui
