// The touch input of the remote image: `RawTouchGestureDetectorRegion` wraps the pointer region
// of the remote (or camera view) page and feeds its touch points, and the child's mouse presses,
// into a gesture arena with six recognizers (gestures.h). Their handlers, in
// `RawTouchGestureDetectorRegionState`, act only when the pointer that last started a gesture
// was touch-based (touch or stylus): the remote cursor follows the finger, taps become clicks,
// a pinch becomes touch-scale pointer messages and a three-finger drag wheel steps. The session
// is held weakly; everything happens on the GUI thread, timers on the window's clock.
#pragma once

#include <QPointF>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "ui/common/widgets/gestures.h"

namespace vantor::ui {

class FFI;
class InputModel;

bool isTouchBasedDevice(std::optional<PointerKind> kind);

class RawTouchGestureDetectorRegionState {
 public:
  RawTouchGestureDetectorRegionState(std::weak_ptr<FFI> ffi, bool isCamera) : ffi_(std::move(ffi)), isCamera_(isCamera) {}

  // Installs the recognizers in their order and binds their callbacks here.
  void makeGestures(GestureDetector& detector);

  void onTapDown(const TapDownDetails& details);
  void onTapUp(const TapUpDetails& details);
  void onTap() {}
  void onDoubleTapDown(const TapDownDetails& details);
  void onDoubleTap();
  void onLongPressDown(const LongPressDownDetails& details);
  void onLongPressUp();
  void onLongPress();
  void onLongPressMoveUpdate(const LongPressMoveUpdateDetails& details);
  void onDoubleFinerTapDown(const TapDownDetails& details);
  void onDoubleFinerTap(const TapDownDetails& details);
  void onHoldDragStart(const DragStartDetails& details);
  void onHoldDragUpdate(const DragUpdateDetails&) {}
  void onHoldDragEnd(const DragEndDetails&) {}
  void onOneFingerPanStart(const DragStartDetails& details);
  void onOneFingerPanUpdate(const DragUpdateDetails& details);
  void onOneFingerPanEnd(const DragEndDetails& details);
  void onOneFingerPanCancel();
  void onTwoFingerScaleStart(const ScaleStartDetails& details);
  void onTwoFingerScaleUpdate(const ScaleUpdateDetails& details);
  void onTwoFingerScaleEnd(const ScaleEndDetails& details);
  void onThreeFingerVerticalDragUpdate(const DragUpdateDetails& details);
  // The last finger left the image: a left button that a gesture pressed and none released (an
  // Android peer's long press that another gesture took over, a cancelled touch) goes up.
  void onFingersGone();

  std::optional<PointerKind> lastDeviceKind() const { return lastDeviceKind_; }
  bool touchModePanStarted() const { return touchModePanStarted_; }
  double lastScale() const { return lastScale_; }

 private:
  std::shared_ptr<FFI> session() const { return ffi_.lock(); }
  bool touchBased() const { return isTouchBasedDevice(lastDeviceKind_); }
  bool isAndroid() const;
  // The cursor to a point of the image; false when the point is off the remote displays.
  bool moveCursor(QPointF at);
  bool relativeMouseMode();
  void sendPointerScale(int value);
  // The left button at the peer, remembered while a gesture holds it.
  void pressLeft(InputModel& input);
  void releaseLeft(InputModel& input);

  std::weak_ptr<FFI> ffi_;
  bool isCamera_;
  std::optional<PointerKind> lastDeviceKind_;
  std::optional<TapDownDetails> lastTapDownDetails_;
  QPointF lastTapPosition_;
  QPointF longPressPosition_;
  int64_t longPressDownTimeMs_ = 0;
  QPointF doubleFinerTapPosition_;
  bool touchModePanStarted_ = false;
  double lastScale_ = 1.0;
  double threeFingerScrollSum_ = 0;
  bool leftHeld_ = false;
};

class RawTouchGestureDetectorRegion : public QWidget {
 public:
  RawTouchGestureDetectorRegion(std::shared_ptr<FFI> ffi, bool isCamera, QWidget* child, QWidget* parent = nullptr);

  RawTouchGestureDetectorRegionState& state() { return state_; }
  GestureDetector& detector() { return detector_; }

 protected:
  bool event(QEvent* event) override;
  // The child's own mouse and trackpad presses reach the arena too, and go on to the child.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void feed(PointerPhase phase, int source, PointerKind kind, QPointF global, QPointF local, int buttons);

  UiClock& clock_;
  RawTouchGestureDetectorRegionState state_;
  GestureDetector detector_;
  // Each press gets a pointer number of its own, so an arena left behind never collects a later press.
  struct Live {
    int pointer;
    QPointF last;
  };
  std::map<int, Live> live_;
  int nextPointer_ = 1;
};

}  // namespace vantor::ui
