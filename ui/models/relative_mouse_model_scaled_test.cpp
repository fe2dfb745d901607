// test-label: ui
// The emulated lock of relative mouse mode on a display scaled by 2 (the whole program runs with
// QT_SCALE_FACTOR=2): Qt places the window and the image in logical pixels, while the core warps
// the system pointer in the screen's device pixels, so the lock centre is handed to the core in
// device pixels. Warped to the logical figures, the pointer would land at half the distance from
// the screen's corner, outside the image, and the lock would let it go.
#include "ui/models/relative_mouse_model.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/ui_context_window.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class ScaledRelativeMouseTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    // Read once, when the program's application is made by the first test.
    qputenv("QT_SCALE_FACTOR", "2");
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    // On without the host's native mode, in a window of 800 by 600 at (100, 50) logical pixels.
    windowId = testkit::placeContextWindow(windows, context, QRectF(100, 50, 800, 600));
    remote->inputModel().relativeMouseMode->set(true);
    fake::scriptSync("wire_main_set_cursor_position", fake::list({{true}, {true}}));
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }

  std::vector<std::vector<std::string>> warps() const {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_cursor_position")) out.push_back(call.args);
    return out;
  }

  MultiWindowHost windows{[](MultiWindowContext&) {}};
  int64_t windowId = 0;
  std::shared_ptr<FFI> remote;
};

TEST_F(ScaledRelativeMouseTest, TheWarpLandsOnTheImagesCentreInDevicePixels) {
  QWidget* window = windows.context(windowId)->window();
  ASSERT_DOUBLE_EQ(window->devicePixelRatioF(), 2);
  InputModel& input = remote->inputModel();

  // The pointer region's corner is known: the image of 400 by 300 at (30, 40) in the window has
  // its centre at (330, 240) logical, (660, 480) on the screen's device pixels.
  input.updatePointerRegionTopLeftGlobal({40, 50}, {10, 10});
  input.updateImageWidgetSize({400, 300});
  input.enterOrLeave(true);
  ASSERT_EQ(warps(), (std::vector<std::vector<std::string>>{{"660", "480"}}));

  // Not known yet: the window's centre, (500, 350) logical.
  input.setRelativeMouseMode(false);
  fake::settle();
  input.relativeMouseMode->set(true);
  input.updateImageWidgetSize({800, 600});
  EXPECT_TRUE(input.handleRelativeMouseMove({400, 300}));
  EXPECT_EQ(warps().back(), (std::vector<std::string>{"1000", "700"}));
}

}  // namespace
}  // namespace vantor::ui
