#include "ui/common/widgets/gestures.h"

#include <QDebug>

namespace vantor::ui {
namespace {

constexpr Millis kTapTimeout{300};
constexpr Millis kDebounce{200};

DragUpdateDetails dragUpdateOf(const PointerEvent& event) { return {event.position, event.delta, event.localPosition}; }

}  // namespace

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (!firstTap_ && down.buttons != 1) return false;
  if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (firstTap_) {
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) reset();
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const PointerEvent& down) {
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
  lastPointerDownEvent_ = down;
  track(down);
}

void HoldTapMoveGestureRecognizer::handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker,
                                                      const PointerEvent& event) {
  switch (event.phase) {
    case PointerPhase::up:
      if (!firstTap_ && !secondTap_) {
        registerFirstTap(tracker);
      } else if (firstTap_ && !secondTap_) {
        reject(tracker);
      } else if (secondTap_ && secondTap_->pointer == event.pointer && onHoldDragEnd) {
        onHoldDragEnd({});
        secondTap_.reset();
        isStart_ = false;
      }
      break;
    case PointerPhase::down:
      if (firstTap_ && !secondTap_) registerSecondTap(tracker);
      break;
    case PointerPhase::move:
      if (tracker->isWithinGlobalTolerance(event, kTouchSlop)) break;
      if (firstTap_ && firstTap_->pointer == event.pointer) {
        reject(tracker);
      } else if (secondTap_ && secondTap_->pointer == event.pointer) {
        if (!isStart_) resolve();
        if (onHoldDragUpdate) onHoldDragUpdate(dragUpdateOf(event));
      }
      break;
    case PointerPhase::cancel: reject(tracker); break;
  }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> tracker) {
  if (!firstTapUpTimer_.active()) firstTapUpTimer_ = binding_.clock.startTimer(kTapTimeout, false, [this] { reset(); });
  binding_.arena.hold(tracker->pointer);
  tracker->stopTrackingPointer();
  trackers_.erase(tracker->pointer);
  firstTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> tracker) {
  if (firstTap_) {
    firstTapUpTimer_.stop();
    firstTap_->stopTrackingPointer();
    firstTap_.reset();
  }
  if (!secondTapDownTimer_.active())
    secondTapDownTimer_ = binding_.clock.startTimer(kTapTimeout, false, [this] { resolve(); });
  binding_.arena.hold(tracker->pointer);
  secondTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::resolve() {
  secondTapDownTimer_.stop();
  if (firstTap_) firstTap_->entry.resolve(GestureDisposition::accepted);
  if (secondTap_) secondTap_->entry.resolve(GestureDisposition::accepted);
  isStart_ = true;
  if (onHoldDragStart)
    onHoldDragStart({{}, {}, lastPointerDownEvent_ ? std::optional(lastPointerDownEvent_->kind) : std::nullopt});
}

void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  isStart_ = false;
  trackers_.erase(tracker->pointer);
  tracker->entry.resolve(GestureDisposition::rejected);
  tracker->stopTrackingPointer();
  reset();
}

void HoldTapMoveGestureRecognizer::reset() {
  isStart_ = false;
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
  if (std::shared_ptr<TapTracker> first = std::exchange(firstTap_, nullptr)) {
    reject(first);
    binding_.arena.release(first->pointer);
    if (std::shared_ptr<TapTracker> second = std::exchange(secondTap_, nullptr)) {
      reject(second);
      binding_.arena.release(second->pointer);
    }
  }
  firstTap_.reset();
  secondTap_.reset();
  clearTrackers();
}

void HoldTapMoveGestureRecognizer::clearTrackers() {
  forEachTracker([this](const std::shared_ptr<TapTracker>& tracker) { reject(tracker); });
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  if (std::shared_ptr<TapTracker> tracker = trackerOf(pointer)) {
    reject(tracker);
  } else if (firstTap_ && firstTap_->pointer == pointer) {
    reject(firstTap_);
  }
}

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (down.buttons != 1 || (!onDoubleFinerTapDown && !onDoubleFinerTap)) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  qDebug() << "addAllowedPointer";
  if (!isFirstDown_) {
    isFirstDown_ = true;
    lastPointerDownEvent_ = down;
    if (!firstTapDownTimer_.active())
      firstTapDownTimer_ = binding_.clock.startTimer(kTapTimeout, false, [this] { timeoutCheck(); });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown({down.position, down.localPosition, down.kind});
  }
  trackTap(down);
}

void DoubleFinerTapGestureRecognizer::trackTap(const PointerEvent& down) {
  track(down);
  binding_.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker,
                                                         const PointerEvent& event) {
  if (event.phase == PointerPhase::up) {
    qDebug() << "PointerUpEvent";
    upPointers_.insert(event.pointer);
  } else if (event.phase == PointerPhase::cancel ||
             (event.phase == PointerPhase::move && !tracker->isWithinGlobalTolerance(event, kTouchSlop))) {
    reject(tracker);
  }
}

void DoubleFinerTapGestureRecognizer::timeoutCheck() {
  isFirstDown_ = false;
  if (upPointers_.size() == 2) {
    resolve();
  } else {
    reset();
  }
  upPointers_.clear();
}

void DoubleFinerTapGestureRecognizer::resolve() {
  if (onDoubleFinerTap)
    onDoubleFinerTap({{}, {}, lastPointerDownEvent_ ? std::optional(lastPointerDownEvent_->kind) : std::nullopt});
  forEachTracker([](const std::shared_ptr<TapTracker>& tracker) { tracker->entry.resolve(GestureDisposition::accepted); });
  reset();
}

void DoubleFinerTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  trackers_.erase(tracker->pointer);
  tracker->entry.resolve(GestureDisposition::rejected);
  tracker->stopTrackingPointer();
}

void DoubleFinerTapGestureRecognizer::reset() {
  firstTapDownTimer_.stop();
  forEachTracker([this](const std::shared_ptr<TapTracker>& tracker) { reject(tracker); });
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  if (std::shared_ptr<TapTracker> tracker = trackerOf(pointer)) reject(tracker);
}

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureBinding& binding) : ScaleGestureRecognizer(binding) {
  init();
}

void CustomTouchGestureRecognizer::init() {
  qDebug() << "CustomTouchGestureRecognizer init";
  onUpdate = [this](const ScaleUpdateDetails& update) { handleUpdate(update); };
  onEnd = [this](const ScaleEndDetails& end) { handleEnd(end); };
}

void CustomTouchGestureRecognizer::handleUpdate(const ScaleUpdateDetails& update) {
  debounceTimer_.stop();
  if (update.pointerCount == 1 && currentState_ != GestureState::oneFingerPan) {
    onOneFingerStartDebounce(update);
  } else if (update.pointerCount == 2 && currentState_ != GestureState::twoFingerScale) {
    onTwoFingerStartDebounce(update);
  } else if (update.pointerCount == 3 && currentState_ != GestureState::threeFingerVerticalDrag) {
    currentState_ = GestureState::threeFingerVerticalDrag;
    qDebug() << "start threeFingerScale";
  }
  const DragUpdateDetails drag{update.focalPoint, update.focalPointDelta, update.localFocalPoint};
  switch (currentState_) {
    case GestureState::none: break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(drag);
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(update);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(drag);
      break;
  }
}

void CustomTouchGestureRecognizer::onOneFingerStartDebounce(const ScaleUpdateDetails& update) {
  const auto start = [this, update](const char* trace) {
    currentState_ = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart({update.focalPoint, update.localFocalPoint, std::nullopt});
    qDebug() << trace;
  };
  if (currentState_ != GestureState::none) {
    debounceTimer_ = binding_.clock.startTimer(kDebounce, false, [start] { start("debounce start oneFingerPan"); });
  } else {
    start("start oneFingerPan");
  }
}

void CustomTouchGestureRecognizer::onTwoFingerStartDebounce(const ScaleUpdateDetails& update) {
  const auto start = [this, update](const char* trace) {
    currentState_ = GestureState::twoFingerScale;
    if (onTwoFingerScaleStart) onTwoFingerScaleStart({update.focalPoint, update.localFocalPoint, update.pointerCount});
    qDebug() << trace;
  };
  if (currentState_ == GestureState::threeFingerVerticalDrag) {
    debounceTimer_ = binding_.clock.startTimer(kDebounce, false, [start] { start("debounce start twoFingerScale"); });
  } else {
    start("start twoFingerScale");
  }
}

void CustomTouchGestureRecognizer::handleEnd(const ScaleEndDetails& end) {
  qDebug() << "ScaleGestureRecognizer onEnd";
  debounceTimer_.stop();
  switch (currentState_) {
    case GestureState::twoFingerScale:
      qDebug() << "TwoFingerState.scale onEnd";
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(end);
      break;
    case GestureState::oneFingerPan:
      qDebug() << "OneFingerState.pan onEnd";
      if (onOneFingerPanEnd) onOneFingerPanEnd({end.velocity});
      break;
    case GestureState::threeFingerVerticalDrag: qDebug() << "ThreeFingerState.vertical onEnd"; break;
    case GestureState::none: break;
  }
  debounceTimer_ = binding_.clock.startTimer(kDebounce, false, [this] { currentState_ = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  if (currentState_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  currentState_ = GestureState::none;
}

}  // namespace vantor::ui
