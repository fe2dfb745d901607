// test-label: ui
// Relative mouse mode against a real peer, with the executable's host channel on an X server of
// the UI's own: the mouse moved by (20, -10) on the local display moves the peer's pointer by
// (20, -10), while the local pointer stays where it was, held by the native mode.
#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>

// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/ui_input_e2e.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::ui {
namespace {

// The display our window is shown on.
testkit::XvfbServer& localDisplay() {
  static testkit::XvfbServer* server = [] {
    auto* made = new testkit::XvfbServer(1280, 800);
    testkit::end_with_program([made] { delete made; });
    return made;
  }();
  return *server;
}

class RelativeMouseAgainstPeer : public testkit::InputOnPeerTest {
 protected:
  RelativeMouseAgainstPeer() : InputOnPeerTest("Relative-Mouse-Secret-7") {}
  // Before the fixture's own application: this one draws on a real X server.
  static void SetUpTestSuite() { testkit::qt_application("xcb", localDisplay().name()); }
};

TEST_F(RelativeMouseAgainstPeer, TheLocalMouseMovesThePeersPointerByTheSameAmountAndStaysPut) {
  ASSERT_TRUE(localDisplay().running());
  std::shared_ptr<FFI> session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(testkit::waitOnLoop([&] { return session->ffiModel().rect.has_value(); })) << "no displays";

  QWidget window;
  window.setGeometry(100, 100, 640, 400);
  window.show();
  ASSERT_TRUE(testkit::waitOnLoop([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  ASSERT_TRUE(localDisplay().run({"xdotool", "mousemove", "400", "300"}));
  runner::RelativeMouseState mouse;
  runner::FullscreenWorkAreas areas;
  runner::HostServices services{mouse, areas, [] { return false; }};
  context.registry().put<HostChannel>(std::make_shared<runner::RunnerHostChannel>(services, &window));

  InputModel& input = session->inputModel();
  input.updateImageWidgetSize({640, 400});
  input.enterOrLeave(true);
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(testkit::waitOnLoop([&] { return input.relativeMouseMode->value() && mouse.enabled(); }))
      << "the native mode did not come on";
  // Away from the edges, once the moves the session sent on its own have landed: the position
  // has to hold still for half a second.
  ASSERT_TRUE(peer.screen().run({"xdotool", "mousemove", "600", "300"}));
  std::optional<QPoint> peerBefore;
  ASSERT_TRUE(testkit::waitOnLoop([&] {
    const std::optional<QPoint> first = testkit::pointerOn(peer.screen().name());
    QElapsedTimer still;
    still.start();
    testkit::runLoopUntil([&] { return still.elapsed() >= 500; }, 5);
    peerBefore = testkit::pointerOn(peer.screen().name());
    return first && first == peerBefore && peerBefore->x() > 100 && peerBefore->y() > 100;
  })) << "the peer's pointer does not settle";
  const std::optional<QPoint> localBefore = testkit::pointerOn(localDisplay().name());
  ASSERT_TRUE(localBefore);

  ASSERT_TRUE(localDisplay().run({"xdotool", "mousemove_relative", "--", "20", "-10"}));
  const QPoint expected = *peerBefore + QPoint(20, -10);
  EXPECT_TRUE(testkit::waitOnLoop([&] { return testkit::pointerOn(peer.screen().name()) == expected; }))
      << "the peer's pointer is at " << testkit::pointerOn(peer.screen().name()).value_or(QPoint()).x() << ","
      << testkit::pointerOn(peer.screen().name()).value_or(QPoint()).y();
  EXPECT_EQ(testkit::pointerOn(localDisplay().name()), localBefore) << "the local pointer is held";

  EXPECT_TRUE(input.setRelativeMouseMode(false));
  EXPECT_FALSE(mouse.enabled());
  QCoro::waitFor(session->close(true));
}

}  // namespace
}  // namespace vantor::ui
