#include "ui/common/widgets/remote_touch_input.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

constexpr int64_t kPanAfterLongPressMs = 500;
// The mouse's pointer beside the touch points, whose ids start at 0.
constexpr int kMouseSource = -1;

PointerKind kindOf(const QInputDevice* device) {
  if (!device) return PointerKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen: return PointerKind::touch;
    case QInputDevice::DeviceType::Mouse: return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchPad: return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck: return PointerKind::stylus;
    default: return PointerKind::unknown;
  }
}

PointerKind kindOf(const QPointerEvent& event) {
  const PointerKind kind = kindOf(event.device());
  const QPointingDevice* pointing = event.pointingDevice();
  if (kind == PointerKind::stylus && pointing && pointing->pointerType() == QPointingDevice::PointerType::Eraser)
    return PointerKind::invertedStylus;
  return kind;
}

}  // namespace

bool isTouchBasedDevice(std::optional<PointerKind> kind) {
  return kind == PointerKind::touch || kind == PointerKind::stylus || kind == PointerKind::invertedStylus;
}

void RawTouchGestureDetectorRegionState::makeGestures(GestureDetector& detector) {
  auto& tap = detector.install<TapGestureRecognizer>();
  tap.onTapDown = [this](const TapDownDetails& d) { onTapDown(d); };
  tap.onTapUp = [this](const TapUpDetails& d) { onTapUp(d); };
  tap.onTap = [this] { onTap(); };
  auto& doubleTap = detector.install<DoubleTapGestureRecognizer>();
  doubleTap.onDoubleTapDown = [this](const TapDownDetails& d) { onDoubleTapDown(d); };
  doubleTap.onDoubleTap = [this] { onDoubleTap(); };
  auto& longPress = detector.install<LongPressGestureRecognizer>();
  longPress.onLongPressDown = [this](const LongPressDownDetails& d) { onLongPressDown(d); };
  longPress.onLongPressUp = [this] { onLongPressUp(); };
  longPress.onLongPress = [this] { onLongPress(); };
  longPress.onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails& d) { onLongPressMoveUpdate(d); };
  auto& hold = detector.install<HoldTapMoveGestureRecognizer>();
  hold.onHoldDragStart = [this](const DragStartDetails& d) { onHoldDragStart(d); };
  hold.onHoldDragUpdate = [this](const DragUpdateDetails& d) { onHoldDragUpdate(d); };
  hold.onHoldDragEnd = [this](const DragEndDetails& d) { onHoldDragEnd(d); };
  auto& fingers = detector.install<DoubleFinerTapGestureRecognizer>();
  fingers.onDoubleFinerTap = [this](const TapDownDetails& d) { onDoubleFinerTap(d); };
  fingers.onDoubleFinerTapDown = [this](const TapDownDetails& d) { onDoubleFinerTapDown(d); };
  auto& custom = detector.install<CustomTouchGestureRecognizer>();
  custom.onOneFingerPanStart = [this](const DragStartDetails& d) { onOneFingerPanStart(d); };
  custom.onOneFingerPanUpdate = [this](const DragUpdateDetails& d) { onOneFingerPanUpdate(d); };
  custom.onOneFingerPanEnd = [this](const DragEndDetails& d) { onOneFingerPanEnd(d); };
  custom.onOneFingerPanCancel = [this] { onOneFingerPanCancel(); };
  custom.onTwoFingerScaleStart = [this](const ScaleStartDetails& d) { onTwoFingerScaleStart(d); };
  custom.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& d) { onTwoFingerScaleUpdate(d); };
  custom.onTwoFingerScaleEnd = [this](const ScaleEndDetails& d) { onTwoFingerScaleEnd(d); };
  if (!isAndroid())
    custom.onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails& d) { onThreeFingerVerticalDragUpdate(d); };
}

bool RawTouchGestureDetectorRegionState::isAndroid() const {
  std::shared_ptr<FFI> ffi = session();
  return ffi && ffi->ffiModel().pi().platform == "Android";
}

bool RawTouchGestureDetectorRegionState::moveCursor(QPointF at) {
  std::shared_ptr<FFI> ffi = session();
  return ffi && ffi->cursorModel().move(at.x(), at.y());
}

bool RawTouchGestureDetectorRegionState::relativeMouseMode() {
  std::shared_ptr<FFI> ffi = session();
  return ffi && ffi->inputModel().relativeMouseMode->value();
}

void RawTouchGestureDetectorRegionState::sendPointerScale(int value) {
  std::shared_ptr<FFI> ffi = session();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge) return;
  const QJsonObject message{{"k", "touch"}, {"v", QJsonObject{{"t", "scale"}, {"v", value}}}};
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendPointer(
      ffi->sessionId(), QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RawTouchGestureDetectorRegionState::onTapDown(const TapDownDetails& details) {
  lastDeviceKind_ = details.kind;
  if (!touchBased()) return;
  lastTapPosition_ = details.localPosition;
  lastTapDownDetails_ = details;
}

void RawTouchGestureDetectorRegionState::onTapUp(const TapUpDetails& details) {
  if (!touchBased()) return;
  const std::optional<TapDownDetails> down = std::exchange(lastTapDownDetails_, std::nullopt);
  if (!moveCursor(details.localPosition)) return;
  std::shared_ptr<FFI> ffi = session();
  if (!ffi) return;
  if (down && !touchModePanStarted_) pressLeft(ffi->inputModel());
  releaseLeft(ffi->inputModel());
}

void RawTouchGestureDetectorRegionState::onDoubleTapDown(const TapDownDetails& details) {
  lastDeviceKind_ = details.kind;
  if (!touchBased()) return;
  lastTapPosition_ = details.localPosition;
  moveCursor(details.localPosition);
}

void RawTouchGestureDetectorRegionState::onDoubleTap() {
  if (!touchBased()) return;
  std::shared_ptr<FFI> ffi = session();
  if (!ffi || !ffi->cursorModel().isInRemoteRect(lastTapPosition_)) return;
  ffi->inputModel().tap(MouseButtons::left);
  ffi->inputModel().tap(MouseButtons::left);
  // The clicks end with the left button up, also one an Android peer's long press put down.
  leftHeld_ = false;
}

void RawTouchGestureDetectorRegionState::onLongPressDown(const LongPressDownDetails& details) {
  lastDeviceKind_ = details.kind;
  if (!touchBased()) return;
  lastTapPosition_ = details.localPosition;
  longPressPosition_ = details.localPosition;
  std::shared_ptr<FFI> ffi = session();
  if (!ffi || !ffi->cursorModel().isInRemoteRect(details.localPosition)) return;
  longPressDownTimeMs_ = ffi->window().clock().unixMillis();
  if (isAndroid() && moveCursor(details.localPosition)) pressLeft(ffi->inputModel());
}

void RawTouchGestureDetectorRegionState::onLongPressUp() {
  if (!touchBased()) return;
  if (std::shared_ptr<FFI> ffi = session()) releaseLeft(ffi->inputModel());
}

void RawTouchGestureDetectorRegionState::onLongPress() {
  if (!touchBased() || isAndroid()) return;
  std::shared_ptr<FFI> ffi = session();
  if (ffi && moveCursor(longPressPosition_)) ffi->inputModel().tap(MouseButtons::right);
}

void RawTouchGestureDetectorRegionState::onLongPressMoveUpdate(const LongPressMoveUpdateDetails& details) {
  if (!touchBased() || !isAndroid()) return;
  std::shared_ptr<FFI> ffi = session();
  if (ffi && ffi->cursorModel().isInRemoteRect(details.localPosition)) moveCursor(details.localPosition);
}

void RawTouchGestureDetectorRegionState::onDoubleFinerTapDown(const TapDownDetails& details) {
  lastDeviceKind_ = details.kind;
  if (!touchBased()) return;
  doubleFinerTapPosition_ = details.localPosition;
}

void RawTouchGestureDetectorRegionState::onDoubleFinerTap(const TapDownDetails& details) {
  lastDeviceKind_ = details.kind;
  if (!touchBased()) return;
  std::shared_ptr<FFI> ffi = session();
  if (ffi && ffi->cursorModel().isInRemoteRect(doubleFinerTapPosition_)) ffi->inputModel().tap(MouseButtons::right);
}

void RawTouchGestureDetectorRegionState::onHoldDragStart(const DragStartDetails& details) {
  lastDeviceKind_ = details.kind;
}

void RawTouchGestureDetectorRegionState::onOneFingerPanStart(const DragStartDetails& details) {
  const std::optional<TapDownDetails> down = std::exchange(lastTapDownDetails_, std::nullopt);
  lastDeviceKind_ = down ? down->kind : lastDeviceKind_;
  if (!touchBased()) return;
  if (down) moveCursor(down->localPosition);
  std::shared_ptr<FFI> ffi = session();
  if (!ffi || !ffi->cursorModel().isInRemoteRect(details.localPosition)) return;
  touchModePanStarted_ = true;
  ffi->cursorModel().trySetRemoteWindowCoords();
  if (ffi->window().clock().unixMillis() - longPressDownTimeMs_ < kPanAfterLongPressMs) moveCursor(longPressPosition_);
  if (!relativeMouseMode()) pressLeft(ffi->inputModel());
  moveCursor(details.localPosition);
}

void RawTouchGestureDetectorRegionState::onOneFingerPanUpdate(const DragUpdateDetails& details) {
  if (!touchBased() || !touchModePanStarted_) return;
  std::shared_ptr<FFI> ffi = session();
  if (!ffi) return;
  if (relativeMouseMode()) {
    QCoro::Task<> moving = ffi->inputModel().sendMobileRelativeMouseMove(details.delta.x(), details.delta.y());
  } else {
    ffi->cursorModel().updatePan(details.delta, details.localPosition);
  }
}

void RawTouchGestureDetectorRegionState::onOneFingerPanEnd(const DragEndDetails&) {
  touchModePanStarted_ = false;
  if (!touchBased()) return;
  std::shared_ptr<FFI> ffi = session();
  if (!ffi) return;
  ffi->cursorModel().clearRemoteWindowCoords();
  if (!relativeMouseMode()) releaseLeft(ffi->inputModel());
}

void RawTouchGestureDetectorRegionState::onOneFingerPanCancel() { touchModePanStarted_ = false; }

void RawTouchGestureDetectorRegionState::onTwoFingerScaleStart(const ScaleStartDetails&) {
  lastTapDownDetails_.reset();
}

void RawTouchGestureDetectorRegionState::onTwoFingerScaleUpdate(const ScaleUpdateDetails& details) {
  if (!touchBased()) return;
  const int value = static_cast<int>(std::trunc((details.scale - lastScale_) * 1000));
  lastScale_ = details.scale;
  if (value != 0 && !isCamera_) sendPointerScale(value);
}

void RawTouchGestureDetectorRegionState::onTwoFingerScaleEnd(const ScaleEndDetails&) {
  if (!touchBased() || isCamera_) return;
  sendPointerScale(0);
  if (std::shared_ptr<FFI> ffi = session()) releaseLeft(ffi->inputModel());
}

void RawTouchGestureDetectorRegionState::onFingersGone() {
  if (!leftHeld_) return;
  if (std::shared_ptr<FFI> ffi = session()) {
    releaseLeft(ffi->inputModel());
  } else {
    leftHeld_ = false;
  }
}

void RawTouchGestureDetectorRegionState::pressLeft(InputModel& input) {
  input.tapDown(MouseButtons::left);
  leftHeld_ = true;
}

void RawTouchGestureDetectorRegionState::releaseLeft(InputModel& input) {
  input.tapUp(MouseButtons::left);
  leftHeld_ = false;
}

void RawTouchGestureDetectorRegionState::onThreeFingerVerticalDragUpdate(const DragUpdateDetails& details) {
  if (!touchBased()) return;
  threeFingerScrollSum_ += details.delta.y() / 4;
  std::shared_ptr<FFI> ffi = session();
  if (!ffi) return;
  if (threeFingerScrollSum_ > 1) {
    ffi->inputModel().scroll(1);
    threeFingerScrollSum_ = 0;
  } else if (threeFingerScrollSum_ < -1) {
    ffi->inputModel().scroll(-1);
    threeFingerScrollSum_ = 0;
  }
}

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(std::shared_ptr<FFI> ffi, bool isCamera, QWidget* child,
                                                             QWidget* parent)
    : QWidget(parent), clock_(ffi->window().clock()), state_(ffi, isCamera), detector_(clock_) {
  setAttribute(Qt::WA_AcceptTouchEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    layout->addWidget(child);
    child->installEventFilter(this);
  }
  state_.makeGestures(detector_);
}

void RawTouchGestureDetectorRegion::feed(PointerPhase phase, int source, PointerKind kind, QPointF global,
                                         QPointF local, int buttons) {
  if (phase == PointerPhase::down) live_[source] = {nextPointer_++, global};
  auto found = live_.find(source);
  if (found == live_.end()) return;
  const PointerEvent event{phase, found->second.pointer, kind, global, local, global - found->second.last, buttons,
                           clock_.now()};
  found->second.last = global;
  const bool ends = phase == PointerPhase::up || phase == PointerPhase::cancel;
  if (ends) live_.erase(found);
  detector_.dispatch(event);
  // After the gestures had their say on the last finger's end.
  if (ends && source != kMouseSource &&
      std::none_of(live_.begin(), live_.end(), [](const auto& entry) { return entry.first != kMouseSource; }))
    state_.onFingersGone();
}

bool RawTouchGestureDetectorRegion::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* touch = static_cast<QTouchEvent*>(event);
      if (event->type() == QEvent::TouchCancel) {
        // A cancel may carry no points: every finger still down ends.
        std::vector<std::pair<int, QPointF>> fingers;
        for (const auto& [source, live] : live_) {
          if (source != kMouseSource) fingers.emplace_back(source, live.last);
        }
        for (const auto& [source, at] : fingers)
          feed(PointerPhase::cancel, source, kindOf(*touch), at, mapFromGlobal(at), 1);
        event->accept();
        return true;
      }
      for (const QEventPoint& point : touch->points()) {
        PointerPhase phase = PointerPhase::move;
        if (point.state() == QEventPoint::Pressed) {
          phase = PointerPhase::down;
        } else if (point.state() == QEventPoint::Released) {
          phase = PointerPhase::up;
        } else if (point.state() != QEventPoint::Updated) {
          continue;
        }
        feed(phase, point.id(), kindOf(*touch), point.globalPosition(), mapFromGlobal(point.globalPosition()), 1);
      }
      event->accept();
      return true;
    }
    default: return QWidget::event(event);
  }
}

bool RawTouchGestureDetectorRegion::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return QWidget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->source() != Qt::MouseEventNotSynthesized) return false;
  const PointerPhase phase = type == QEvent::MouseButtonPress    ? PointerPhase::down
                             : type == QEvent::MouseButtonRelease ? PointerPhase::up
                                                                  : PointerPhase::move;
  const QPointF local = mapFromGlobal(mouse->globalPosition());
  feed(phase, kMouseSource, kindOf(*mouse), mouse->globalPosition(), local, int(mouse->buttons() | mouse->button()));
  return false;
}

}  // namespace vantor::ui
