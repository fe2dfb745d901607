// test-label: ui
// The touch region of the remote image on the stand-in core: synthetic touch sequences becoming
// cursor moves and clicks, mouse and trackpad pointers left alone, pinch values against the
// scale kept between pinches, three-finger wheel steps, the pan after a long press and against
// the display's edge, and the hardware key tap.
#include "ui/common/widgets/remote_touch_input.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTouchEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/ui_fake_other_windows.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/canvas_model.h"
#include "ui/models/cursor_model.h"
#include "ui/models/ffi.h"
#include "ui/models/session_models.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class RemoteTouchInputTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = FFI::create(ffi, session);
    remote->start("peer-1", {});
    remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    // An image area of 800 x 600 at scale 1 (the window adds its border and tab bar).
    remote->canvasModel().setWindow({nullptr, [] { return QSizeF(802, 630); }, [] { return 1.0; }});
    remote->canvasModel().updateSize();
    image = new QWidget;
    region = std::make_unique<RawTouchGestureDetectorRegion>(remote, false, image);
    region->resize(800, 600);
    region->show();
    clearSent();
  }
  void TearDown() override {
    region.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }

  // One finger's point as the window system hands it to the region.
  static QPointingDevice* touchScreen() {
    static QPointingDevice device("touch screen", 7001, QInputDevice::DeviceType::TouchScreen,
                                  QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    return &device;
  }
  void touch(QEvent::Type type, int id, QEventPoint::State state, QPointF at) {
    const QEventPoint point(id, state, at, region->mapToGlobal(at));
    QTouchEvent event(type, touchScreen(), Qt::NoModifier, {point});
    QApplication::sendEvent(region.get(), &event);
  }
  void press(int id, QPointF at) { touch(QEvent::TouchBegin, id, QEventPoint::Pressed, at); }
  void moveTo(int id, QPointF at) { touch(QEvent::TouchUpdate, id, QEventPoint::Updated, at); }
  void release(int id, QPointF at) { touch(QEvent::TouchEnd, id, QEventPoint::Released, at); }
  void touchTap(QPointF at) {
    press(0, at);
    clock.advance(Millis(50));
    release(0, at);
    clock.advance(Millis(400));
  }
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, image->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(image, &event);
  }
  // The handlers' pointer as a touch, without a gesture of its own.
  void touchPointer(RawTouchGestureDetectorRegionState& state) {
    state.onDoubleFinerTapDown({{}, {}, PointerKind::touch});
  }
  // Forgets what was sent so far.
  void clearSent() {
    StandInLog::of(context).clear();
    mouseSent_ = fake::callsOf("wire_session_send_mouse").size();
  }
  // The mouse messages sent since the last clear, as "x y" for the cursor's moves
  // ("InputModel.moveMouse") and as "type button" for presses and releases ("InputModel.sendMouse").
  std::vector<QString> calls(const QString& name) {
    std::vector<QString> out;
    const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_mouse");
    for (size_t i = mouseSent_; i < sent.size(); ++i) {
      const QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(sent[i].args.back())).object();
      const bool move = !message.contains("type") && message.contains("x");
      if (name == "InputModel.moveMouse" && move) {
        out.push_back(message.value("x").toString() + " " + message.value("y").toString());
      } else if (name == "InputModel.sendMouse" && message.contains("buttons")) {
        out.push_back(message.value("type").toString() + " " + message.value("buttons").toString());
      }
    }
    for (const StandInCall& call : StandInLog::of(context).callsOf(name)) {
      QStringList args;
      for (const QVariant& arg : call.args) args.append(arg.toString());
      out.push_back(args.join(" "));
    }
    return out;
  }
  // The wheel steps sent since the last clear.
  size_t wheelSteps() {
    const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_mouse");
    size_t steps = 0;
    for (size_t i = mouseSent_; i < sent.size(); ++i) steps += sent[i].args.back().find(R"("type":"wheel")") != std::string::npos;
    return steps;
  }
  std::vector<std::string> sentTexts(const char* wire) {
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf(wire)) out.push_back(call.args.back());
    return out;
  }

  std::shared_ptr<FFI> remote;
  QWidget* image = nullptr;
  std::unique_ptr<RawTouchGestureDetectorRegion> region;
  size_t mouseSent_ = 0;
};

TEST_F(RemoteTouchInputTest, TapMovesTheCursorAndClicks) {
  touchTap({100, 120});
  EXPECT_EQ(region->state().lastDeviceKind(), PointerKind::touch);
  EXPECT_EQ(calls("InputModel.moveMouse"), std::vector<QString>{"100 120"});
  EXPECT_EQ(calls("InputModel.sendMouse"), (std::vector<QString>{"down left", "up left"}));
  EXPECT_EQ(remote->cursorModel().offset(), QPointF(100, 120));
}

TEST_F(RemoteTouchInputTest, DoubleTapAndLongPressBecomeClicks) {
  press(0, {100, 100});
  clock.advance(Millis(50));
  release(0, {100, 100});
  clock.advance(Millis(100));
  press(1, {110, 100});
  clock.advance(Millis(50));
  release(1, {110, 100});
  clock.advance(Millis(600));
  EXPECT_EQ(calls("InputModel.sendMouse"), (std::vector<QString>{"down left", "up left", "down left", "up left"}));
  EXPECT_EQ(remote->cursorModel().offset(), QPointF(110, 100));
  clearSent();

  press(2, {200, 150});
  clock.advance(Millis(600));
  release(2, {200, 150});
  clock.advance(Millis(600));
  EXPECT_EQ(calls("InputModel.sendMouse"), (std::vector<QString>{"down right", "up right", "up left"}));
  EXPECT_EQ(remote->cursorModel().offset(), QPointF(200, 150));
}

TEST_F(RemoteTouchInputTest, TapOffTheDisplaysSendsNothing) {
  remote->ffiModel().rect = QRectF(0, 0, 400, 300);
  touchTap({500, 100});
  EXPECT_TRUE(calls("InputModel.moveMouse").empty());
  EXPECT_TRUE(calls("InputModel.sendMouse").empty());
}

TEST_F(RemoteTouchInputTest, MouseAndTrackpadPointersChangeNothing) {
  mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {100, 100}, Qt::NoButton);
  clock.advance(Millis(600));
  EXPECT_EQ(region->state().lastDeviceKind(), PointerKind::mouse);

  RawTouchGestureDetectorRegionState& state = region->state();
  for (PointerKind kind : {PointerKind::mouse, PointerKind::trackpad}) {
    SCOPED_TRACE(int(kind));
    state.onTapDown({{100, 100}, {100, 100}, kind});
    state.onTapUp({{100, 100}, {100, 100}, kind});
    state.onDoubleTapDown({{100, 100}, {100, 100}, kind});
    state.onDoubleTap();
    state.onLongPressDown({{100, 100}, {100, 100}, kind});
    state.onLongPress();
    state.onLongPressUp();
    state.onOneFingerPanStart({{100, 100}, {100, 100}, kind});
    state.onOneFingerPanUpdate({{110, 100}, {10, 0}, {110, 100}});
    state.onOneFingerPanEnd({});
    state.onTwoFingerScaleUpdate({{}, {}, {}, 1.5, 2});
    state.onTwoFingerScaleEnd({});
    state.onThreeFingerVerticalDragUpdate({{}, {0, 40}, {}});
  }
  EXPECT_TRUE(StandInLog::of(context).calls().empty());
  EXPECT_TRUE(sentTexts("wire_session_send_pointer").empty());
  EXPECT_TRUE(sentTexts("wire_session_send_mouse").empty());
  EXPECT_EQ(state.lastScale(), 1.0);
}

TEST_F(RemoteTouchInputTest, PinchSendsScaleStepsAgainstTheLastScale) {
  RawTouchGestureDetectorRegionState& state = region->state();
  touchPointer(state);
  for (double scale : {1.0, 1.5, 2.0}) state.onTwoFingerScaleUpdate({{}, {}, {}, scale, 2});
  state.onTwoFingerScaleEnd({});
  state.onTwoFingerScaleUpdate({{}, {}, {}, 0.75, 2});
  const std::vector<std::string> expected = {
      R"({"k":"touch","v":{"t":"scale","v":500}})", R"({"k":"touch","v":{"t":"scale","v":500}})",
      R"({"k":"touch","v":{"t":"scale","v":0}})", R"({"k":"touch","v":{"t":"scale","v":-1250}})"};
  EXPECT_EQ(sentTexts("wire_session_send_pointer"), expected);
  EXPECT_EQ(calls("InputModel.sendMouse"), std::vector<QString>{"up left"});
}

TEST_F(RemoteTouchInputTest, CameraViewPinchSendsNothing) {
  RawTouchGestureDetectorRegion camera(remote, true, nullptr);
  touchPointer(camera.state());
  camera.state().onTwoFingerScaleUpdate({{}, {}, {}, 1.5, 2});
  camera.state().onTwoFingerScaleEnd({});
  EXPECT_TRUE(sentTexts("wire_session_send_pointer").empty());
  EXPECT_EQ(camera.state().lastScale(), 1.5);
}

TEST_F(RemoteTouchInputTest, ThreeFingerDragSendsAWheelStepEveryFivePixels) {
  RawTouchGestureDetectorRegionState& state = region->state();
  touchPointer(state);
  for (int i = 0; i < 10; ++i) state.onThreeFingerVerticalDragUpdate({{}, {0, 1}, {}});
  for (int i = 0; i < 5; ++i) state.onThreeFingerVerticalDragUpdate({{}, {0, -1}, {}});
  const std::string down = R"({"id":"peer-1","type":"wheel","y":"1"})";
  const std::string up = R"({"id":"peer-1","type":"wheel","y":"-1"})";
  EXPECT_EQ(sentTexts("wire_session_send_mouse"), (std::vector<std::string>{down, down, up}));
}

TEST_F(RemoteTouchInputTest, PanAfterALongPressStartsAtThePressPoint) {
  auto others = std::make_shared<testkit::FakeOtherWindows>();
  context.registry().put<OtherRemoteWindows>(others);
  RawTouchGestureDetectorRegionState& state = region->state();
  state.onLongPressDown({{50, 60}, {50, 60}, PointerKind::touch});
  clock.advance(Millis(300));
  state.onOneFingerPanStart({{100, 100}, {100, 100}, std::nullopt});
  EXPECT_TRUE(state.touchModePanStarted());
  EXPECT_EQ(calls("InputModel.moveMouse"), (std::vector<QString>{"50 60", "100 100"}));
  EXPECT_EQ(calls("InputModel.sendMouse"), std::vector<QString>{"down left"});
  clock.advance(Millis(0));
  fake::settle();
  EXPECT_EQ(others->asked, 1) << "the other windows are asked for once the pan started";

  // Against the right edge of the displays x stays on the bound while y follows.
  clearSent();
  remote->ffiModel().rect = QRectF(0, 0, 700, 600);
  state.onOneFingerPanUpdate({{}, {650, 20}, {750, 120}});
  EXPECT_EQ(remote->cursorModel().offset(), QPointF(700, 120));
  state.onOneFingerPanEnd({});
  EXPECT_FALSE(state.touchModePanStarted());
  EXPECT_EQ(calls("InputModel.moveMouse"), std::vector<QString>{"700 120"});
  EXPECT_EQ(calls("InputModel.sendMouse"), std::vector<QString>{"up left"});
}

TEST_F(RemoteTouchInputTest, APanIntoAnotherWindowMovesThePointerThere) {
  // The peer's other window sits right of this one (frame 800 wide) and shows display 1 at half
  // scale from the peer's x 1920.
  auto others = std::make_shared<testkit::FakeOtherWindows>();
  CanvasCoords canvas;
  canvas.scale = 0.5;
  canvas.size = QSizeF(800, 600);
  // A window of another peer at the same place, listed first, is not this peer's: it is passed by.
  CanvasCoords otherPeersCanvas;
  otherPeersCanvas.size = QSizeF(800, 600);
  others->coords = {{QRectF(1000, 100, 800, 600), QRectF(5000, 0, 1920, 1080), otherPeersCanvas.toJson(),
                     CursorCoords{QPointF(5000, 0)}.toJson(), QPointF(), "peer-2"},
                    {QRectF(1000, 100, 800, 600), QRectF(1920, 0, 1920, 1080), canvas.toJson(),
                     CursorCoords{QPointF(1920, 0)}.toJson(), QPointF(), "peer-1"}};
  others->frame = QRectF(200, 100, 800, 600);
  context.registry().put<OtherRemoteWindows>(others);
  RawTouchGestureDetectorRegionState& state = region->state();
  touchPointer(state);
  state.onOneFingerPanStart({{100, 100}, {100, 100}, std::nullopt});
  clock.advance(Millis(0));
  fake::settle();
  EXPECT_EQ(remote->cursorModel().otherRemoteWindows().size(), 1u) << "only this peer's window is kept";
  clearSent();
  const QPointF before = remote->cursorModel().offset();
  state.onOneFingerPanUpdate({{}, {750, 20}, {850, 120}});
  EXPECT_EQ(calls("InputModel.moveMouse"), std::vector<QString>{QString("%1 %2").arg((850 - 800) / 0.5 + 1920).arg(120 / 0.5)});
  EXPECT_EQ(remote->cursorModel().offset(), before) << "this window's cursor stays";
  state.onOneFingerPanEnd({});
  EXPECT_TRUE(remote->cursorModel().otherRemoteWindows().empty());

  // A pan that ends before the answer arrives fills nothing.
  touchPointer(state);
  state.onOneFingerPanStart({{100, 100}, {100, 100}, std::nullopt});
  state.onOneFingerPanEnd({});
  clock.advance(Millis(0));
  fake::settle();
  EXPECT_TRUE(remote->cursorModel().otherRemoteWindows().empty());
}

TEST_F(RemoteTouchInputTest, TouchPanDragsWithTheLeftButton) {
  press(1, {100, 100});
  for (double x = 110; x <= 200; x += 10) moveTo(1, {x, 100});
  release(1, {200, 100});
  clock.advance(Millis(600));
  const std::vector<QString> buttons = calls("InputModel.sendMouse");
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(buttons.front(), "down left");
  EXPECT_EQ(buttons.back(), "up left");
  EXPECT_EQ(remote->cursorModel().offset().y(), 100);
  EXPECT_GT(remote->cursorModel().offset().x(), 150);
}

TEST_F(RemoteTouchInputTest, CancelledTouchReleasesTheButton) {
  press(3, {100, 100});
  moveTo(3, {140, 100});
  ASSERT_EQ(calls("InputModel.sendMouse"), std::vector<QString>{"down left"});
  QTouchEvent cancel(QEvent::TouchCancel, touchScreen(), Qt::NoModifier, QList<QEventPoint>());
  QApplication::sendEvent(region.get(), &cancel);
  EXPECT_EQ(calls("InputModel.sendMouse"), (std::vector<QString>{"down left", "up left"}));
  EXPECT_FALSE(region->state().touchModePanStarted());
}

TEST_F(RemoteTouchInputTest, AndroidLongPressDragsWithTheLeftButton) {
  remote->ffiModel().pi().platform = "Android";
  RawTouchGestureDetectorRegion android(remote, false, nullptr);
  android.resize(800, 600);
  RawTouchGestureDetectorRegionState& state = android.state();
  state.onLongPressDown({{100, 100}, {100, 100}, PointerKind::touch});
  state.onLongPress();
  state.onLongPressMoveUpdate({{150, 120}, {150, 120}});
  state.onLongPressMoveUpdate({{900, 120}, {900, 120}});
  state.onLongPressUp();
  EXPECT_EQ(calls("InputModel.moveMouse"), (std::vector<QString>{"100 100", "150 120"}));
  EXPECT_EQ(calls("InputModel.sendMouse"), (std::vector<QString>{"down left", "up left"}));
  state.onThreeFingerVerticalDragUpdate({{}, {0, 40}, {}});
  EXPECT_EQ(wheelSteps(), 1u) << "the handler itself still scrolls";
  clearSent();

  // Set up for an Android peer, the three-finger drag has no handler at all.
  const auto threeFingerDrag = [this](GestureDetector& detector, int firstId) {
    for (int id = firstId; id < firstId + 3; ++id)
      detector.dispatch({PointerPhase::down, id, PointerKind::touch, {100.0 + id, 100}, {100.0 + id, 100}, {}, 1, clock.now()});
    for (double y = 110; y <= 200; y += 10) {
      for (int id = firstId; id < firstId + 3; ++id)
        detector.dispatch({PointerPhase::move, id, PointerKind::touch, {100.0 + id, y}, {100.0 + id, y}, {0, 10}, 1, clock.now()});
    }
  };
  threeFingerDrag(android.detector(), 20);
  EXPECT_EQ(wheelSteps(), 0u);
  threeFingerDrag(region->detector(), 30);
  EXPECT_GT(wheelSteps(), 0u);
}

// An Android peer's left button goes down with the long press's down; a gesture that takes the
// fingers over without releasing it must not leave it held once they are gone.
TEST_F(RemoteTouchInputTest, AndroidLeftPressOfALongPressEndsWithTheFingers) {
  remote->ffiModel().pi().platform = "Android";
  struct Case {
    const char* what;
    std::function<void()> gesture;
    std::string buttons;
  };
  const std::vector<Case> cases{
      {"a two-finger tap",
       [&] {
         press(0, {100, 100});
         touch(QEvent::TouchUpdate, 1, QEventPoint::Pressed, {160, 100});
         clock.advance(Millis(50));
         touch(QEvent::TouchUpdate, 1, QEventPoint::Released, {160, 100});
         release(0, {100, 100});
         clock.advance(Millis(400));
       },
       "down left, up left, down right, up right"},
      {"a tap, then a press held until the hold-drag starts",
       [&] {
         press(0, {100, 100});
         clock.advance(Millis(50));
         release(0, {100, 100});
         clock.advance(Millis(100));
         press(1, {105, 100});
         clock.advance(Millis(350));
         release(1, {105, 100});
         clock.advance(Millis(400));
       },
       "down left, up left, down left, up left"},
      {"a long press the window system cancels",
       [&] {
         press(0, {100, 100});
         clock.advance(Millis(600));
         QTouchEvent cancel(QEvent::TouchCancel, touchScreen(), Qt::NoModifier, QList<QEventPoint>());
         QApplication::sendEvent(region.get(), &cancel);
         clock.advance(Millis(400));
       },
       "down left, up left"},
      {"a long press let go", [&] {
         press(0, {100, 100});
         clock.advance(Millis(600));
         release(0, {100, 100});
         clock.advance(Millis(400));
       },
       "down left, up left"},
  };
  for (const Case& c : cases) {
    clearSent();
    c.gesture();
    QStringList sent;
    for (const QString& button : calls("InputModel.sendMouse")) sent.append(button);
    EXPECT_EQ(sent.join(", ").toStdString(), c.buttons) << c.what;
  }
}

TEST_F(RemoteTouchInputTest, HardwareKeyTapReleasesAfter100Ms) {
  QCoro::Task<> tapping = remote->inputModel().tapHidKey(128);
  std::vector<fake::Call> keys = fake::callsOf("wire_session_handle_ui_key_event");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].args[2], "128");
  EXPECT_EQ(keys[0].args.back(), "true");
  clock.advance(Millis(99));
  EXPECT_EQ(fake::callsOf("wire_session_handle_ui_key_event").size(), 1u);
  clock.advance(Millis(1));
  fake::waitFor(std::move(tapping));
  keys = fake::callsOf("wire_session_handle_ui_key_event");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].args[2], "128");
  EXPECT_EQ(keys[1].args.back(), "false");
}

}  // namespace
}  // namespace vantor::ui
