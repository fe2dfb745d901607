// test-label: ui
// The session's mouse path on the stand-in core: what reaches `sessionSendMouse` and
// `sessionSendPointer` for presses, drags, several buttons, the peer's own mouse use, the wheel,
// trackpad pans, pinches and flings (on the manual clock), Linux and Android peers and the
// mobile keys; and the arithmetic from a window position to the peer's display.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/ui_fake_other_windows.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/canvas_model.h"
#include "ui/models/cursor_model.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/models/session_models.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;


std::string move(int x, int y) {
  return R"({"buttons":"","type":"","x":")" + std::to_string(x) + R"(","y":")" + std::to_string(y) + R"("})";
}
std::string dragMove(const std::string& button, int x, int y) {
  return R"({"buttons":")" + button + R"(","type":"","x":")" + std::to_string(x) + R"(","y":")" +
         std::to_string(y) + R"("})";
}
std::string press(const std::string& type, const std::string& button) {
  return R"({"buttons":")" + button + R"(","type":")" + type + R"(","x":"0","y":"0"})";
}
std::string trackpad(int x, int y) {
  return R"({"type": "trackpad", "x": ")" + std::to_string(x) + R"(", "y": ")" + std::to_string(y) + R"("})";
}

class MouseInputTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    remote->ffiModel().pi().version = "1.5.3";
    remote->ffiModel().pi().platform = "Mac OS";
    remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    origin = QPointF(leftToEdge(windowState.get()), topToEdge(windowState.get()));
    fake::settle();
    mouseSeen = fake::callsOf("wire_session_send_mouse").size();
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }

  InputModel& input() { return remote->inputModel(); }
  // A mouse event at the point of the image area (scale 1, no offset) that maps to (x, y).
  ImagePointerEvent at(double x, double y, int buttons = 0) {
    return {PointerKind::mouse, buttons, origin + QPointF(x, y), QPointF(x, y)};
  }
  // The mouse messages since the last look.
  std::vector<std::string> mouse() {
    const std::vector<fake::Call> calls = fake::callsOf("wire_session_send_mouse");
    std::vector<std::string> out;
    for (size_t i = mouseSeen; i < calls.size(); ++i) out.push_back(calls[i].args.at(1));
    mouseSeen = calls.size();
    return out;
  }
  std::vector<std::string> pointer() {
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_session_send_pointer")) out.push_back(call.args.at(1));
    return out;
  }
  void peerMovesItsMouse() {
    // Positions of the connection's first two seconds are no moves of the peer's user.
    remote->cursorModel().updateCursorPosition({{"x", "5"}, {"y", "5"}}, "peer-1");
    clock.advance(Millis(2500));
    remote->cursorModel().updateCursorPosition({{"x", "6"}, {"y", "6"}}, "peer-1");
  }

  std::shared_ptr<FFI> remote;
  QPointF origin;
  size_t mouseSeen = 0;
};

using Texts = std::vector<std::string>;

TEST_F(MouseInputTest, PressesAndDrags) {
  // The first press after entering, with no move before it, first moves the peer's pointer there.
  input().enterOrLeave(true);
  input().onPointDownImage(at(100, 200, 1));
  input().onPointUpImage(at(100, 200, 0));
  EXPECT_EQ(mouse(), (Texts{move(100, 200), press("down", "left"), press("up", "left")}));

  // A second button during a drag travels as a move with changed buttons.
  input().onPointHoverImage(at(10, 10));
  input().onPointDownImage(at(10, 10, 1));
  input().onPointMoveImage(at(20, 30, 1));
  input().onPointMoveImage(at(20, 30, 3));
  EXPECT_EQ(input().peerHeldButtons, 3);
  input().onPointMoveImage(at(25, 30, 1));
  input().onPointUpImage(at(25, 30, 0));
  EXPECT_EQ(mouse(), (Texts{move(10, 10), press("down", "left"), dragMove("left", 20, 30), press("down", "right"),
                            press("up", "right"), press("up", "left")}));
  EXPECT_EQ(input().peerHeldButtons, 0);

  // Two buttons in one event have no name and are not held at the peer.
  input().onPointDownImage(at(25, 30, 3));
  EXPECT_EQ(mouse(), (Texts{press("down", "")}));
  EXPECT_EQ(input().peerHeldButtons, 0);
  input().onPointUpImage(at(25, 30, 0));
  mouse();

  // Side buttons are ordinary presses named "back" and "forward".
  input().onPointDownImage(at(25, 30, 16));
  input().onPointUpImage(at(25, 30, 0));
  EXPECT_EQ(mouse(), (Texts{press("down", "forward"), press("up", "forward")}));

  // Above the window's top edge counts as y = 0 before the image offset is taken off.
  input().onPointHoverImage({PointerKind::mouse, 0, QPointF(origin.x() + 50, -20), QPointF()});
  EXPECT_EQ(mouse(), (Texts{}))
      << "y 0 of the window lies above the image, more than the 5 pixels that snap";
}

TEST_F(MouseInputTest, AButtonLetGoOutsideTheDisplayIsReleasedAtThePeer) {
  input().enterOrLeave(true);
  input().onPointHoverImage(at(10, 10));
  mouse();
  for (const auto& [bits, name] : std::vector<std::pair<int, std::string>>{
           {1, "left"}, {2, "right"}, {4, "wheel"}, {8, "back"}, {16, "forward"}}) {
    input().onPointDownImage(at(10, 10, bits));
    input().onPointMoveImage(at(-100, 10, bits));  // dragged off the display's left edge
    input().onPointUpImage(at(-100, 10, 0));
    EXPECT_EQ(mouse(), (Texts{press("down", name), press("up", name)})) << name;
    EXPECT_EQ(input().peerHeldButtons, 0) << name;
  }
  // A release the peer is not holding stays outside.
  input().onPointUpImage(at(-100, 10, 0));
  EXPECT_EQ(mouse(), Texts{});
}

TEST_F(MouseInputTest, OtherPointerKindsViewOnlyAndCameraSessionsSendNothing) {
  input().onPointHoverImage({PointerKind::touch, 0, origin + QPointF(5, 5), {}});
  input().onPointDownImage({PointerKind::stylus, 1, origin + QPointF(5, 5), {}});
  EXPECT_FALSE(input().mouseInImage.value());
  input().onPointMoveImage({PointerKind::mouse, 1, origin + QPointF(5, 5), {}});
  EXPECT_EQ(mouse(), Texts{});

  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  input().onPointHoverImage(at(5, 5));
  input().onPointerSignalImage(QPointF(0, 40));
  EXPECT_EQ(mouse(), Texts{});
  // With the own cursor shown, a view-only session still moves the pointer.
  remote->ffiModel().setShowMyCursor(true);
  input().onPointHoverImage(at(5, 5));
  EXPECT_EQ(mouse(), (Texts{move(5, 5)}));
}

TEST_F(MouseInputTest, PeerControlHoldsTheLocalMouseOff) {
  input().onPointHoverImage(at(50, 50));
  input().onPointDownImage(at(50, 50, 1));
  mouse();
  peerMovesItsMouse();
  input().onPointMoveImage(at(300, 300, 1));
  clock.advance(Millis(999));
  input().onPointMoveImage(at(400, 400, 1));
  EXPECT_EQ(mouse(), Texts{}) << "within 1000 ms of the peer's move";

  clock.advance(Millis(2));
  input().onPointMoveImage(at(412, 388, 1));
  EXPECT_EQ(mouse(), Texts{}) << "12 pixels from the previous event";
  input().onPointMoveImage(at(412, 401, 1));
  EXPECT_EQ(mouse(), (Texts{dragMove("left", 412, 401)})) << "13 pixels gives control back";
  EXPECT_TRUE(remote->cursorModel().localHasControl());

  // A release of a button the peer holds passes at any time.
  peerMovesItsMouse();
  input().onPointMoveImage(at(420, 401, 1));
  input().onPointUpImage(at(420, 401, 0));
  EXPECT_EQ(mouse(), (Texts{press("up", "left")}));
  EXPECT_EQ(input().peerHeldButtons, 0);
}

TEST_F(MouseInputTest, WheelNotches) {
  struct Case {
    QPointF delta;
    std::string sent;
  };
  const std::vector<Case> cases{
      {{3, -40}, R"({"type": "wheel", "x": "0", "y": "1"})"},
      {{0, 120}, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {{-50, 10}, R"({"type": "wheel", "x": "1", "y": "0"})"},
      {{0.5, 0.2}, R"({"type": "wheel", "x": "0", "y": "0"})"},
  };
  input().shift = true;  // the wheel carries no modifiers
  for (const Case& c : cases) {
    input().onPointerSignalImage(c.delta);
    EXPECT_EQ(mouse(), (Texts{c.sent})) << c.delta.x() << ", " << c.delta.y();
  }
}

TEST_F(MouseInputTest, TrackpadSteps) {
  struct Case {
    QString platform;
    std::vector<QPointF> steps;
    Texts sent;
  };
  const std::vector<Case> cases{
      // x is filtered out (0.3 >= 1.6 x 0.05), truncation gives nothing, the unit rule one.
      {"Mac OS", {{0.05, 0.3}}, {trackpad(0, 1)}},
      {"Mac OS", {{5, 0.5}, {3, 2.5}, {0.05, 0.08}}, {trackpad(5, 0), trackpad(3, 2)}},
      {"Windows", {{2, 0}}, {trackpad(5, 0)}},
      // Linux peers get 0.06 of each step, the rest carried: 0.6, 1.2 (one), 0.8, 1.4 (one).
      {"Linux", {{10, 0}, {10, 0}, {10, 0}, {10, 0}}, {trackpad(1, 0), trackpad(1, 0)}},
  };
  for (const Case& c : cases) {
    remote->ffiModel().pi().platform = c.platform;
    input().linuxPanRemainder = QPointF();
    input().onPointerPanZoomStart({origin, {}, 1.0});
    for (const QPointF& step : c.steps) input().onPointerPanZoomUpdate({origin, step, 1.0});
    EXPECT_EQ(mouse(), c.sent) << c.platform.toStdString() << " " << c.steps.size();
  }

  // A pinch sends its scale change and no pan; a change below 1/1000 is a pan.
  remote->ffiModel().pi().platform = "Mac OS";
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {4, 0}, 1.25});
  input().onPointerPanZoomUpdate({origin, {4, 0}, 1.2504});
  input().onPointerPanZoomEnd({origin, {}, 1.2504});
  EXPECT_EQ(pointer(), (Texts{R"({"k":"touch","v":{"t":"scale","v":250}})", R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_EQ(mouse(), (Texts{trackpad(4, 0)}));
}

TEST_F(MouseInputTest, TrackpadSpeedScalesSteps) {
  struct Case {
    int64_t stored;
    int speed;
  };
  for (const Case& c : std::vector<Case>{{5, 100}, {250, 250}, {1001, 100}, {10, 10}}) {
    fake::scriptReplies("wire_session_get_trackpad_speed", {fake::ok({c.stored})});
    fake::waitFor(input().updateTrackpadSpeed());
    EXPECT_EQ(input().trackpadSpeed, c.speed) << c.stored;
    EXPECT_DOUBLE_EQ(input().trackpadSpeedScale, c.speed / 100.0);
  }
  input().onPointerPanZoomUpdate({origin, {2, 0}, 1.0});
  EXPECT_EQ(mouse(), (Texts{trackpad(1, 0)})) << "0.2 at a tenth of the speed is still one step";
}

TEST_F(MouseInputTest, FlingAfterAPan) {
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {5, 0}, 1.0});
  input().onPointerPanZoomEnd({origin, {}, 1.0});
  mouse();
  EXPECT_TRUE(input().flingActive);
  for (int i = 0; i < 60; ++i) clock.advance(Millis(30));
  Texts expected;
  for (const auto& [x, times] : std::vector<std::pair<int, int>>{{4, 7}, {3, 9}, {2, 14}, {1, 22}})
    expected.insert(expected.end(), times, trackpad(x, 0));
  EXPECT_EQ(mouse(), expected);
  EXPECT_FALSE(input().flingActive);

  // A hover stops a fling at its next step; a small last step starts none.
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {0, 9}, 1.0});
  input().onPointerPanZoomEnd({origin, {}, 1.0});
  clock.advance(Millis(30));
  input().onPointHoverImage(at(7, 7));
  for (int i = 0; i < 5; ++i) clock.advance(Millis(30));
  EXPECT_EQ(mouse(), (Texts{trackpad(0, 9), trackpad(0, 8), move(7, 7)}));
  EXPECT_FALSE(input().flingActive);
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {2, 0}, 1.0});
  input().onPointerPanZoomEnd({origin, {}, 1.0});
  EXPECT_FALSE(input().flingActive);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A new pan's end stops the running fling at once, without waiting.
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {6, 0}, 1.0});
  input().onPointerPanZoomEnd({origin, {}, 1.0});
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {1, 0}, 1.0});
  input().onPointerPanZoomEnd({origin, {}, 1.0});
  EXPECT_FALSE(input().flingActive);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(MouseInputTest, ViewOnlyTrackpadSendsOnlyTheClosingScaleAndLeavingCancelsAFling) {
  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {9, 0}, 1.3});
  input().onPointerPanZoomEnd({origin, {}, 1.3});
  EXPECT_EQ(pointer(), (Texts{R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_EQ(mouse(), Texts{});

  remote->ffiModel().peerStates("peer-1").setViewOnly(false);
  input().onPointerPanZoomStart({origin, {}, 1.0});
  input().onPointerPanZoomUpdate({origin, {9, 0}, 1.0});
  input().onPointerPanZoomEnd({origin, {}, 1.0});
  input().enterOrLeave(false);
  for (int i = 0; i < 5; ++i) clock.advance(Millis(30));
  EXPECT_EQ(mouse(), (Texts{trackpad(9, 0)}));
}

TEST_F(MouseInputTest, AndroidPeersPanWithPointerMessages) {
  remote->ffiModel().pi().platform = "Android";
  input().onPointerPanZoomStart({origin + QPointF(100, 100), {}, 1.0});
  input().onPointerPanZoomUpdate({origin + QPointF(105, 97), {5, -4}, 1.5});
  input().onPointerPanZoomEnd({origin + QPointF(105, 97), {}, 1.5});
  EXPECT_EQ(pointer(), (Texts{R"({"k":"touch","v":{"t":"pan_start","v":{"x":100,"y":100}}})",
                              R"({"k":"touch","v":{"t":"pan_update","v":{"x":5,"y":-4}}})",
                              R"({"k":"touch","v":{"t":"pan_end","v":{"x":105,"y":97}}})"}));
  EXPECT_EQ(mouse(), Texts{});
}

TEST_F(MouseInputTest, MobileKeys) {
  fake::scriptSyncFor("wire_version_to_number", {"1.3.8"}, fake::list({{int64_t{1003008}}, {true}}));
  fake::scriptSyncFor("wire_version_to_number", {"1.3.7"}, fake::list({{int64_t{1003007}}, {true}}));
  remote->ffiModel().pi().platform = "Android";
  remote->ffiModel().pi().version = "1.3.7";
  input().onMobileBack();
  remote->ffiModel().pi().version = "1.3.8";
  input().onMobileBack();
  input().onMobileHome();
  fake::settle();
  EXPECT_EQ(mouse(), (Texts{R"({"type":"down","buttons":"right"})", R"({"type":"up","buttons":"right"})",
                            R"({"type":"down","buttons":"back"})", R"({"type":"up","buttons":"back"})",
                            R"({"type":"down","buttons":"wheel"})", R"({"type":"up","buttons":"wheel"})"}));
  input().onMobileApps();
  fake::settle();
  EXPECT_EQ(mouse(), (Texts{R"({"type":"down","buttons":"wheel"})"}));
  clock.advance(Millis(500));
  fake::settle();
  EXPECT_EQ(mouse(), (Texts{R"({"type":"up","buttons":"wheel"})"}));
}

TEST_F(MouseInputTest, MessageTexts) {
  input().shift = true;
  input().onPointHoverImage(at(640, 360));
  EXPECT_EQ(mouse(), (Texts{R"({"buttons":"","type":"","x":"640","y":"360","shift":"true"})"}));
  input().ctrl = true;
  fake::waitFor(input().sendMouse("down", MouseButtons::left));
  fake::waitFor(input().moveMouse(12.9, -3.9));
  EXPECT_EQ(mouse(), (Texts{R"({"type":"down","buttons":"left","ctrl":"true","shift":"true"})",
                            R"({"x":"12","y":"-3","ctrl":"true","shift":"true"})"}));
  MouseMessage quoted{{"a\"b\\", "line\n"}};
  EXPECT_EQ(quoted.toJson(), R"({"a\"b\\":"line\u000a"})");
  EXPECT_EQ(QJsonDocument::fromJson(quoted.toJson().toUtf8()).object().value("a\"b\\").toString(), "line\n");
}

// A drag from this window into another window of the peer that shows its second display.
TEST_F(MouseInputTest, DragIntoAnotherWindowOfThePeer) {
  auto others = context.registry().put<OtherRemoteWindows>(std::make_shared<testkit::FakeOtherWindows>());
  auto& fakeOthers = static_cast<testkit::FakeOtherWindows&>(*others);
  CanvasCoords canvas;
  canvas.size = QSizeF(800, 600);
  fakeOthers.coords = {{QRectF(1000, 100, 800, 600), QRectF(1920, 0, 1920, 1080), canvas.toJson(),
                        CursorCoords{}.toJson(), QPointF(), "peer-1"}};
  fakeOthers.frame = QRectF(200, 100, 800, 600);

  input().onPointHoverImage(at(700, 300));
  input().onPointDownImage(at(700, 300, 1));
  input().onPointMoveImage(at(750, 300, 1));
  clock.advance(Millis(0));
  fake::settle();
  ASSERT_EQ(fakeOthers.asked, 1);
  ASSERT_EQ(input().otherRemoteWindows.size(), 1u);
  EXPECT_EQ(input().otherRemoteWindows[0].relativeOffset, QPointF(800, 0));
  const double canvasX = remote->canvasModel().x();
  // 850 pixels into this image is 50 into the other window's, on display 1 from x 1920.
  input().onPointMoveImage(at(850, 300, 1));
  input().onPointUpImage(at(850, 300, 0));
  EXPECT_EQ(mouse(), (Texts{move(700, 300), press("down", "left"), dragMove("left", 750, 300),
                            dragMove("left", 1970, 300), press("up", "left")}));
  EXPECT_EQ(remote->canvasModel().x(), canvasX) << "this window's canvas does not pan";

  // A query that a later press overtook fills nothing.
  input().onPointDownImage(at(700, 300, 1));
  input().onPointMoveImage(at(710, 300, 1));
  input().onPointUpImage(at(710, 300, 0));
  input().onPointDownImage(at(700, 300, 1));
  clock.advance(Millis(0));
  fake::settle();
  EXPECT_TRUE(input().otherRemoteWindows.empty());
  EXPECT_FALSE(input().windowFrame.has_value());
  input().onPointUpImage(at(700, 300, 0));

  // The next press forgets the other windows; a hidden window gets none.
  fakeOthers.frame.reset();
  input().onPointDownImage(at(700, 300, 1));
  EXPECT_TRUE(input().otherRemoteWindows.empty());
  input().onPointMoveImage(at(710, 300, 1));
  clock.advance(Millis(0));
  fake::settle();
  EXPECT_FALSE(input().windowFrame.has_value());
  input().onPointUpImage(at(710, 300, 0));
}

// Windows of other peers answer too; a drag over one of them must not be mapped with its
// displays and sent to this peer, while the peer's own window under the pointer still is.
TEST_F(MouseInputTest, DragOverAWindowOfAnotherPeerIsNotMappedWithItsDisplays) {
  auto others = std::make_shared<testkit::FakeOtherWindows>();
  context.registry().put<OtherRemoteWindows>(others);
  CanvasCoords canvas;
  canvas.size = QSizeF(800, 600);
  auto window = [&](QRectF frame, QRectF displays, const QString& peer) {
    RemoteWindowCoords coords{frame, displays, canvas.toJson(), CursorCoords{}.toJson(), QPointF()};
    coords.peerId = peer;
    return coords;
  };
  // This window's frame is (200, 100, 800, 600): peer-2 shows a window right of it, and both
  // peer-2 and this peer one below it, peer-2's listed first.
  others->coords = {window(QRectF(1000, 100, 800, 600), QRectF(5000, 0, 1920, 1080), "peer-2"),
                    window(QRectF(200, 700, 800, 600), QRectF(5000, 0, 1920, 1080), "peer-2"),
                    window(QRectF(200, 700, 800, 600), QRectF(0, 1080, 1920, 1080), "peer-1")};
  others->frame = QRectF(200, 100, 800, 600);

  input().onPointHoverImage(at(700, 300));
  input().onPointDownImage(at(700, 300, 1));
  input().onPointMoveImage(at(750, 300, 1));
  clock.advance(Millis(0));
  fake::settle();
  ASSERT_EQ(others->asked, 1);
  EXPECT_EQ(input().otherRemoteWindows.size(), 1u) << "only this peer's window is kept";
  mouse();
  // Over peer-2's window: mapped within this window, as if nothing were there.
  input().onPointMoveImage(at(850, 300, 1));
  // Over this peer's window below: 50 into it, on the display from y 1080.
  input().onPointMoveImage(at(100, 650, 1));
  input().onPointUpImage(at(100, 650, 0));
  EXPECT_EQ(mouse(), (Texts{dragMove("left", 850, 300), dragMove("left", 100, 1130), press("up", "left")}));
}

TEST(PointerCoordinates, PointInRemoteRect) {
  const QRectF display(0, 0, 1920, 1080);
  struct Case {
    QString platform, kind, type;
    int buttons;
    bool local;
    QPointF in;
    std::optional<QPointF> out;
  };
  const std::vector<Case> cases{
      {"Windows", "mouse", "", 0, true, {1920, 10}, QPointF(1920, 10)},
      {"Mac OS", "mouse", "", 0, true, {1920, 10}, QPointF(1919, 10)},
      {"Mac OS", "mouse", "", 0, true, {1924, 1084}, QPointF(1919, 1079)},
      {"Mac OS", "mouse", "", 0, true, {1925, 10}, std::nullopt},
      {"Mac OS", "mouse", "", 0, true, {-4, 10}, QPointF(0, 10)},
      {"Mac OS", "mouse", "", 0, true, {-6, 10}, std::nullopt},
      {"Mac OS", "mouse", "up", 1, true, {-6, 10}, QPointF(-6, 10)},
      {"Mac OS", "mouse", "up", 2, true, {-6, 10}, std::nullopt},
      {"Mac OS", "touch", "", 0, true, {-6, 10}, QPointF(-6, 10)},
      {"Mac OS", "touch", "", 0, false, {-60, 10}, QPointF(0, 10)},
      {"Mac OS", "touch", "", 0, false, {-60, 2000}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getPointInRemoteRect(c.local, c.platform, c.kind, c.type, display, c.buttons, c.in.x(), c.in.y()), c.out)
        << c.platform.toStdString() << " " << c.in.x() << ", " << c.in.y();
  }
}

TEST(PointerCoordinates, CanvasToRemoteAndEdges) {
  CanvasCoords canvas;
  canvas.scale = 0.5;
  canvas.size = QSizeF(960, 540);
  const QRectF display(0, 0, 1920, 1080);
  // Shrunk to a half, 2 pixels from the right edge reaches one more remote column.
  EXPECT_EQ(canvasToRemote(canvas, display, 958, 100, false), QPointF(1917, 200));
  EXPECT_EQ(canvasToRemote(canvas, display, 950, 100, false), QPointF(1900, 200));
  EXPECT_EQ(canvasToRemote(canvas, std::nullopt, 10, 10, false), std::nullopt);
  // Scroll bars: the image is centred in a larger area and offset by the scroll fraction.
  canvas.scrollStyle = ScrollStyle::scrollbar;
  canvas.scale = 1;
  canvas.size = QSizeF(2000, 1000);
  canvas.scrollY = 0.25;
  EXPECT_EQ(canvasToRemote(canvas, QRectF(100, 0, 1920, 1080), 40, 10, false), QPointF(100, 280));
  // Leaving at the right edge stops on it; equal distances move nothing.
  EXPECT_EQ(setNearestEdge(display, 1915, 500), QPointF(1919, 500));
  EXPECT_EQ(setNearestEdge(display, 10, 10), QPointF(10, 10));
  EXPECT_EQ(setNearestEdge(display, 900, 1070), QPointF(900, 1079));
  EXPECT_EQ(setNearestEdge(display, 900, 4), QPointF(900, 0));
}

TEST(PointerCoordinates, RecordsReadBack) {
  CanvasCoords canvas{1.5, 2, 0.75, 0.25, 0.5, ScrollStyle::scrolledge, QSizeF(800, 600)};
  const bridge::BridgeResult<CanvasCoords> back = CanvasCoords::fromJson(canvas.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value().toJson(), canvas.toJson());
  QJsonObject odd = canvas.toJson();
  odd.insert("scrollStyle", "sideways");
  EXPECT_EQ(CanvasCoords::fromJson(odd).value().scrollStyle, ScrollStyle::scrollauto);
  odd.insert("scale", "1");
  EXPECT_FALSE(CanvasCoords::fromJson(odd));
  EXPECT_FALSE(CursorCoords::fromJson({{"offset_x", 1}}));
  EXPECT_EQ(CursorCoords::fromJson(CursorCoords{{3, 4}}.toJson()).value().offset, QPointF(3, 4));
}

}  // namespace
}  // namespace vantor::ui
