// test-label: ui
// The image's pointer region offscreen: Qt mouse, wheel, touchpad and zoom-gesture events reach
// the core as mouse and pointer messages at the mapped positions; a high-resolution wheel sends
// one notch per 120 of angle, and a touchpad pan without scroll phases ends 100 ms after its last
// event.
#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using Texts = std::vector<std::string>;

// Feeds hand-built Qt pointer events straight to a `RawPointerMouseRegion` and compares the JSON
// texts that the fake core records with the expected ones. A test sends events through `wheel`,
// `send` or `gesture`, then reads the outcome with `mouse` or `pointer`. The two read differently:
// `mouse` returns what came since its previous call and moves `seen` on, so the order of its calls
// matters, while `pointer` returns the log from its start. The region runs on the fixture's
// `clock`, so a test steps through the pan's end delay instead of waiting for it.
class PointerRegionTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    remote->ffiModel().pi().platform = "Mac OS";
    remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    region = std::make_unique<RawPointerMouseRegion>(remote->inputModel(), new QWidget, clock,
                                                     PointerRegionCallbacks{.onEnter = [this] { ++entered; }, .onExit = {}, .onPointerDown = {}});
    region->resize(1000, 700);
    region->show();
    fake::settle();
    // Mouse messages caused by the setup itself are counted as seen, so the first `mouse()` of a
    // test starts at the test's own events.
    seen = fake::callsOf("wire_session_send_mouse").size();
  }
  void TearDown() override {
    // The region holds a reference to the session's input model, so it has to go before the
    // session.
    region.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  // Where a window point lands: the image starts at the window's edges.
  std::string at(const std::string& buttons, const std::string& type, QPoint p) const {
    // Only a move, whose type is empty, carries a position; a press or release is expected with x
    // and y 0, whatever point is passed. The edge is cut to a whole number before it is
    // subtracted.
    const int x = type.empty() ? p.x() - static_cast<int>(leftToEdge(windowState.get())) : 0;
    const int y = type.empty() ? p.y() - static_cast<int>(topToEdge(windowState.get())) : 0;
    return R"({"buttons":")" + buttons + R"(","type":")" + type + R"(","x":")" + std::to_string(x) + R"(","y":")" +
           std::to_string(y) + R"("})";
  }
  Texts mouse() {
    const std::vector<fake::Call> calls = fake::callsOf("wire_session_send_mouse");
    Texts out;
    for (size_t i = seen; i < calls.size(); ++i) out.push_back(calls[i].args.at(1));
    // A second call with no event in between returns an empty list, which is how the tests check
    // that nothing was sent.
    seen = calls.size();
    return out;
  }
  Texts pointer() const {
    Texts out;
    for (const fake::Call& call : fake::callsOf("wire_session_send_pointer")) out.push_back(call.args.at(1));
    return out;
  }
  // The device picks the path: the default one counts notches, `pad` pans. The event has no scroll
  // phase, so the region can't learn from it that a pan has ended.
  void wheel(QPoint angle, const QPointingDevice* device = QPointingDevice::primaryPointingDevice(),
             QPoint pixels = {}) {
    QWheelEvent event(QPointF(400, 300), QPointF(400, 300), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized, device);
    QApplication::sendEvent(region.get(), &event);
  }
  // `buttons` is the state after the event, as Qt reports it: a press includes its own button, a
  // release no longer does.
  void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, region->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(region.get(), &event);
  }
  void gesture(Qt::NativeGestureType type, double value) {
    QNativeGestureEvent event(type, &pad, 2, QPointF(400, 300), QPointF(400, 300), QPointF(400, 300), value,
                              QPointF(), 1);
    QApplication::sendEvent(region.get(), &event);
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<RawPointerMouseRegion> region;
  QPointingDevice pad{"pad", 4242, QInputDevice::DeviceType::TouchPad, QPointingDevice::PointerType::Finger,
                      QInputDevice::Capability::Position | QInputDevice::Capability::PixelScroll, 2, 3};
  size_t seen = 0;
  int entered = 0;
};

TEST_F(PointerRegionTest, ClicksAndASecondButtonDuringADrag) {
  // Showing the region may already have counted an enter, so the test checks the increase and not
  // the total.
  const int before = entered;
  QEnterEvent enter(QPointF(300, 200), QPointF(300, 200), QPointF(300, 200));
  QApplication::sendEvent(region.get(), &enter);
  EXPECT_EQ(entered, before + 1);
  remote->inputModel().enterOrLeave(true);
  send(QEvent::MouseMove, {300, 200}, Qt::NoButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {300, 200}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(mouse(), (Texts{at("", "", {300, 200}), at("left", "down", {}), at("left", "up", {})}));

  send(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {320, 210}, Qt::NoButton, Qt::LeftButton);
  // The message names only the button that changed, though both are down now; the left one stays
  // held until its own release.
  send(QEvent::MouseButtonPress, {320, 210}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  send(QEvent::MouseButtonRelease, {320, 210}, Qt::RightButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {320, 210}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(mouse(), (Texts{at("left", "down", {}), at("left", "", {320, 210}), at("right", "down", {}),
                            at("right", "up", {}), at("left", "up", {})}));
  // Each press was matched by a release, so no button is left held on the peer.
  EXPECT_EQ(remote->inputModel().peerHeldButtons, 0);
}

TEST_F(PointerRegionTest, WheelNotchesAreCountedIn120s) {
  // Seven steps of 15 make 105, short of a notch, so they are kept and nothing is sent.
  for (int i = 0; i < 7; ++i) wheel({0, 15});
  EXPECT_EQ(mouse(), Texts{}) << "105 of 120";
  // The eighth step brings the sum to 120: one notch up and no rest. The -240 that follows is then
  // exactly two notches down, sent as two messages of -1 rather than one of -2.
  wheel({0, 15});
  wheel({0, -240});
  EXPECT_EQ(mouse(), (Texts{R"({"type": "wheel", "x": "0", "y": "1"})", R"({"type": "wheel", "x": "0", "y": "-1"})",
                            R"({"type": "wheel", "x": "0", "y": "-1"})"}));
}

TEST_F(PointerRegionTest, TouchpadScrollIsAPanAndAZoomGestureAPinch) {
  wheel({0, 40}, &pad, {0, 5});
  wheel({0, 40}, &pad, {0, 5});
  EXPECT_EQ(mouse(), (Texts{R"({"type": "trackpad", "x": "0", "y": "5"})",
                            R"({"type": "trackpad", "x": "0", "y": "5"})"}));
  // The clock stood still during both wheel events, so the delay of 100 ms runs from here: at 99
  // the pan is on, and one more millisecond ends it with a scale of 0 and starts the fling.
  clock.advance(Millis(99));
  EXPECT_EQ(pointer(), Texts{}) << "the pan is still on";
  clock.advance(Millis(1));
  EXPECT_EQ(pointer(), (Texts{R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_TRUE(remote->inputModel().flingActive);

  gesture(Qt::BeginNativeGesture, 0);
  // The flag falls only when the fling's own timer next runs, so the clock has to move before the
  // check. That step sends no further trackpad message either.
  clock.advance(Millis(30));
  EXPECT_FALSE(remote->inputModel().flingActive) << "a new gesture stops the fling at its next step";
  EXPECT_EQ(mouse(), Texts{});
  gesture(Qt::ZoomNativeGesture, 0.25);
  gesture(Qt::EndNativeGesture, 0);
  // The first entry is still the one from the pan's end, as `pointer` returns the whole log. The
  // zoom of 0.25 arrives as 250, in thousandths, and the gesture's end sends the closing 0; its
  // beginning sends nothing.
  EXPECT_EQ(pointer(), (Texts{R"({"k":"touch","v":{"t":"scale","v":0}})", R"({"k":"touch","v":{"t":"scale","v":250}})",
                              R"({"k":"touch","v":{"t":"scale","v":0}})"}));
}

}  // namespace
}  // namespace vantor::ui
