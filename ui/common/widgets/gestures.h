// The remote image's own touch gestures, beside the toolkit's tap, double tap, long press and
// scale in the same arena (gesture_arena.h): a tap followed by a press that drags, a tap of two
// fingers together, and a finger-count state machine over the scale recognizer that tells a
// one-finger pan, a two-finger pinch and a three-finger vertical drag apart. A change of the
// finger count takes effect only once the updates pause for 200 ms, so fingers that land or
// lift one after the other do not flip the gesture back and forth. GUI thread; timers on the
// detector's clock.
#pragma once

#include "ui/common/widgets/gesture_arena.h"

namespace vantor::ui {

// Tap, then press again within 300 ms and 100 pixels; holding that press still for 300 ms or
// moving it past the slop starts the drag, its release ends it.
class HoldTapMoveGestureRecognizer : public TapTrackingRecognizer {
 public:
  using TapTrackingRecognizer::TapTrackingRecognizer;
  ~HoldTapMoveGestureRecognizer() override { reset(); }
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  std::function<void(const DragEndDetails&)> onHoldDragEnd;

 private:
  void trackTap(const PointerEvent& down);
  void handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker, const PointerEvent& event) override;
  void registerFirstTap(std::shared_ptr<TapTracker> tracker);
  void registerSecondTap(std::shared_ptr<TapTracker> tracker);
  void resolve();
  void reject(std::shared_ptr<TapTracker> tracker);
  void reset();
  void clearTrackers();

  bool isStart_ = false;
  UiTimer firstTapUpTimer_, secondTapDownTimer_;
  std::shared_ptr<TapTracker> firstTap_, secondTap_;
  std::optional<PointerEvent> lastPointerDownEvent_;
};

// Two fingers that both lift within 300 ms of the first one's down.
class DoubleFinerTapGestureRecognizer : public TapTrackingRecognizer {
 public:
  using TapTrackingRecognizer::TapTrackingRecognizer;
  ~DoubleFinerTapGestureRecognizer() override { reset(); }
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

  std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails&)> onDoubleFinerTap;

 private:
  void trackTap(const PointerEvent& down);
  void handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker, const PointerEvent& event) override;
  void timeoutCheck();
  void resolve();
  void reject(std::shared_ptr<TapTracker> tracker);
  void reset();

  UiTimer firstTapDownTimer_;
  std::optional<PointerEvent> lastPointerDownEvent_;
  bool isFirstDown_ = false;
  std::set<int> upPointers_;
};

enum class GestureState { none = 0, oneFingerPan = 1, twoFingerScale = 2, threeFingerVerticalDrag = 3 };

class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
 public:
  explicit CustomTouchGestureRecognizer(GestureBinding& binding);
  void rejectGesture(int pointer) override;
  GestureState currentState() const { return currentState_; }

  std::function<void(const DragStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleStartDetails&)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;

 private:
  void init();
  void handleUpdate(const ScaleUpdateDetails& update);
  void handleEnd(const ScaleEndDetails& end);
  void onOneFingerStartDebounce(const ScaleUpdateDetails& update);
  void onTwoFingerStartDebounce(const ScaleUpdateDetails& update);

  GestureState currentState_ = GestureState::none;
  UiTimer debounceTimer_;
};

}  // namespace vantor::ui
