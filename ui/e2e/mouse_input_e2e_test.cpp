// test-label: ui
// The mouse over the remote image against a real peer: a click through the image's pointer
// region lands on the peer's screen exactly where the session's canvas maps the local point, at
// scale 1 and shrunk to fit ("adaptive"), and a wheel notch reaches the peer as a wheel button.
#include "ui/common/widgets/remote_input.h"
#include "ui/models/canvas_model.h"
#include "ui/models/model.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/models/state_model.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <optional>

// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/ui_input_e2e.h"
#include "tests/fixtures/x_input_recorder.h"

namespace vantor::ui {
namespace {

QCoro::Task<bool> setViewStyle(bridge::Bridge& bridge, QUuid sessionId, QString style) {
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> setting = bridge.sessionSetViewStyle(sessionId, style);
  const bridge::BridgeResult<bridge::Unit> set = co_await setting;
  co_return static_cast<bool>(set);
}

class MouseInputTest : public testkit::InputOnPeerTest {
 protected:
  MouseInputTest() : InputOnPeerTest("Mouse-Input-Secret-4") {}

  void send(QWidget& region, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, region.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&region, &event);
  }
};

TEST_F(MouseInputTest, AClickLandsWhereTheCanvasMapsItAndAWheelNotchScrolls) {
  testkit::XInputRecorder recorder(peer.screen().name());
  ASSERT_TRUE(recorder.ok());
  std::shared_ptr<FFI> session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(testkit::waitOnLoop([&] { return session->ffiModel().rect.has_value(); })) << "no displays";
  auto state = context.registry().put(std::make_shared<StateGlobal>(0, [](bool) {}, context.bridge()));

  RawPointerMouseRegion region(session->inputModel(), new QWidget, context.clock());
  region.resize(1280, 760);
  session->inputModel().enterOrLeave(true);
  // The image area of a 960 x 600 window: the peer's 1280 x 720 at scale 1, then shrunk to fit.
  session->canvasModel().setWindow({state.get(), [] { return QSizeF(960, 600); }, [] { return 1.0; }});
  const QPoint local(400, 300);
  for (const char* style : {"original", "adaptive"}) {
    SCOPED_TRACE(style);
    ASSERT_TRUE(QCoro::waitFor(setViewStyle(*context.bridge(), session->sessionId(), style)));
    QCoro::waitFor(session->canvasModel().updateViewStyle(false));
    EXPECT_EQ(session->canvasModel().scale.value() < 1, std::string(style) == "adaptive");
    // A move maps with the canvas as it stood before the move pans it.
    const QRectF rect = *session->ffiModel().rect;
    const std::optional<QPointF> onCanvas =
        canvasToRemote(CanvasCoords::fromCanvasModel(session->canvasModel()), rect,
                       local.x() - leftToEdge(state.get()), local.y() - topToEdge(state.get()), false);
    ASSERT_TRUE(onCanvas);
    const std::optional<QPointF> mapped = getPointInRemoteRect(true, session->ffiModel().pi().platform, "mouse", "",
                                                               rect, 0, onCanvas->x(), onCanvas->y());
    ASSERT_TRUE(mapped) << "the local point lies on the image";
    const QPoint expected(static_cast<int>(mapped->x() - rect.left()), static_cast<int>(mapped->y() - rect.top()));
    recorder.clear();
    send(region, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
    send(region, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    send(region, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(recorder.wait_for([](const std::vector<testkit::RecordedInput>& events) {
      for (const testkit::RecordedInput& event : events) {
        if (event.kind == testkit::RecordedInput::Kind::RawButtonPress && event.detail == 1) return true;
      }
      return false;
    }, std::chrono::seconds(20))) << "no click at the peer";
    EXPECT_EQ(testkit::pointerOn(peer.screen().name()), expected);
  }

  recorder.clear();
  QWheelEvent notch(local, region.mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&region, &notch);
  EXPECT_TRUE(recorder.wait_for([](const std::vector<testkit::RecordedInput>& events) {
    for (const testkit::RecordedInput& event : events) {
      if (event.kind == testkit::RecordedInput::Kind::RawButtonPress && (event.detail == 4 || event.detail == 5))
        return true;
    }
    return false;
  }, std::chrono::seconds(20))) << "no wheel button at the peer";
  session->inputModel().enterOrLeave(false);
  QCoro::waitFor(session->close(true));
}

}  // namespace
}  // namespace vantor::ui
