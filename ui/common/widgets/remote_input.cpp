#include "ui/common/widgets/remote_input.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>

#include "ui/models/input_model.h"
#include "ui/native/hid_keys.h"
#include "ui/native/key_repeat.h"

namespace vantor::ui {

namespace {

// The text a key types on the peer: only a press types, though Qt gives a release the text of its
// press too, and a control character (what a Control chord, Return or Escape gives) is no text a
// key types: the core then sends the key itself.
QString typedText(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress) return {};
  const QString text = event.text();
  if (text.size() == 1 && (text[0].unicode() < 0x20 || text[0].unicode() == 0x7F)) return {};
  return text;
}

}  // namespace

KeyEvent keyEventFrom(const QKeyEvent& event) {
  KeyEventKind kind = KeyEventKind::up;
  if (event.type() == QEvent::KeyPress) kind = event.isAutoRepeat() ? KeyEventKind::repeat : KeyEventKind::down;
  return {kind, usbHidFromX11Keycode(event.nativeScanCode()).value_or(0), event.key(), typedText(event),
          event.timestamp()};
}

RawKeyFocusScope::RawKeyFocusScope(InputModel& model, QWidget* child, std::function<void(bool)> onFocusChange,
                                   QWidget* parent)
    : QWidget(parent), model_(model), onFocusChange_(std::move(onFocusChange)) {
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    child->setFocusProxy(this);
    layout->addWidget(child);
  }
}

bool RawKeyFocusScope::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    // Here rather than in the key handlers: Tab and Backtab would move the focus first.
    auto* key = static_cast<QKeyEvent*>(event);
    const quint32 keycode = key->nativeScanCode();
    if (key->type() == QEvent::KeyPress) {
      // With detectable repeat a held key comes as presses alone, none marked as a repeat: a
      // press of a key still down is one.
      KeyEvent pressed = keyEventFrom(*key);
      if (keycode != 0 && !held_.insert(keycode).second) pressed.kind = KeyEventKind::repeat;
      model_.handleKeyEvent(pressed);
    } else if (!key->isAutoRepeat()) {
      // Without it the X server repeats a held key as release and press pairs: a release Qt
      // marks as an auto-repeat is dropped, as the key is still down, and the peer sees one
      // release when it is let go.
      held_.erase(keycode);
      model_.handleKeyEvent(keyEventFrom(*key));
    }
    key->accept();
    return true;
  }
  return QWidget::event(event);
}

RawKeyFocusScope::~RawKeyFocusScope() {
  if (hasFocus()) setDetectableKeyRepeat(false);
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Only while the image has the keyboard: the window's other widgets keep the server's usual
  // release and press pairs, which Qt marks as auto-repeats.
  setDetectableKeyRepeat(true);
  if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  setDetectableKeyRepeat(false);
  // Their releases go elsewhere now: the next press of any key here is a new one.
  held_.clear();
  if (onFocusChange_) onFocusChange_(false);
}

void RawKeyFocusScope::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

PointerKind pointerKindOf(const QInputDevice* device) {
  if (!device) return PointerKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchPad: return PointerKind::trackpad;
    case QInputDevice::DeviceType::TouchScreen: return PointerKind::touch;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck: return PointerKind::stylus;
    default: return PointerKind::unknown;
  }
}

RawPointerMouseRegion::RawPointerMouseRegion(InputModel& model, QWidget* child, UiClock& clock,
                                             PointerRegionCallbacks callbacks, std::optional<QCursor> cursor,
                                             QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock), callbacks_(std::move(callbacks)), cursor_(std::move(cursor)) {
  setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    // Hover moves reach the region only through a child that tracks them.
    child->setMouseTracking(true);
    layout->addWidget(child);
  }
}

ImagePointerEvent RawPointerMouseRegion::pointerEvent(const QMouseEvent& event) const {
  // Qt's button bits are the messages' own: 1, 2, 4, 8 (back) and 16 (forward).
  return {pointerKindOf(event.device()), static_cast<int>(event.buttons().toInt()), event.scenePosition(),
          event.position()};
}

bool RawPointerMouseRegion::event(QEvent* event) {
  if (event->type() != QEvent::NativeGesture) return QWidget::event(event);
  auto* gesture = static_cast<QNativeGestureEvent*>(event);
  switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
      panZoomStart(gesture->scenePosition());
      break;
    case Qt::ZoomNativeGesture:
      if (!panning_) panZoomStart(gesture->scenePosition());
      pinchScale_ *= 1 + gesture->value();
      model_.onPointerPanZoomUpdate({gesture->scenePosition(), QPointF(), pinchScale_});
      break;
    case Qt::EndNativeGesture:
      if (panning_) panZoomEnd();
      break;
    default:
      return QWidget::event(event);
  }
  gesture->accept();
  return true;
}

void RawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  const ImagePointerEvent pointer = pointerEvent(*event);
  if (event->buttons() != event->button()) {
    // A further button during a drag travels as a move with changed buttons.
    model_.onPointMoveImage(pointer);
  } else {
    if (callbacks_.onPointerDown) callbacks_.onPointerDown(pointer);
    model_.onPointDownImage(pointer);
  }
  event->accept();
}

void RawPointerMouseRegion::mouseReleaseEvent(QMouseEvent* event) { moveOr(*event, &InputModel::onPointUpImage); }

void RawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) { moveOr(*event, &InputModel::onPointHoverImage); }

void RawPointerMouseRegion::moveOr(QMouseEvent& event, void (InputModel::*buttonless)(const ImagePointerEvent&)) {
  const ImagePointerEvent pointer = pointerEvent(event);
  if (event.buttons() != Qt::NoButton) {
    model_.onPointMoveImage(pointer);
  } else {
    (model_.*buttonless)(pointer);
  }
  event.accept();
}

void RawPointerMouseRegion::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (pointerKindOf(event->device()) == PointerKind::trackpad) {
    trackpadWheel(*event);
    return;
  }
  wheelRest_ += event->angleDelta();
  // The model's delta is the scrolling one: minus the wheel's angle.
  while (std::abs(wheelRest_.y()) >= kWheelNotch) {
    const int notch = wheelRest_.y() > 0 ? kWheelNotch : -kWheelNotch;
    wheelRest_.ry() -= notch;
    model_.onPointerSignalImage(QPointF(0, -notch));
  }
  while (std::abs(wheelRest_.x()) >= kWheelNotch) {
    const int notch = wheelRest_.x() > 0 ? kWheelNotch : -kWheelNotch;
    wheelRest_.rx() -= notch;
    model_.onPointerSignalImage(QPointF(-notch, 0));
  }
}

void RawPointerMouseRegion::trackpadWheel(const QWheelEvent& event) {
  const QPointF position = event.scenePosition();
  const QPointF delta = event.pixelDelta().isNull() ? QPointF(event.angleDelta()) / 8 : QPointF(event.pixelDelta());
  switch (event.phase()) {
    case Qt::ScrollBegin:
      panZoomStart(position);
      return;
    case Qt::ScrollEnd:
      if (panning_) panZoomEnd();
      return;
    case Qt::ScrollMomentum:
      return;
    case Qt::ScrollUpdate:
      if (!panning_) panZoomStart(position);
      break;
    case Qt::NoScrollPhase:
      if (!panning_) panZoomStart(position);
      panEnd_ = clock_.startTimer(kPanEndDelay, false, [this] { panZoomEnd(); });
      break;
  }
  panPosition_ = position;
  model_.onPointerPanZoomUpdate({position, delta, pinchScale_});
}

void RawPointerMouseRegion::panZoomStart(QPointF position) {
  panEnd_.stop();
  panning_ = true;
  pinchScale_ = 1.0;
  panPosition_ = position;
  model_.onPointerPanZoomStart({position, QPointF(), 1.0});
}

void RawPointerMouseRegion::panZoomEnd() {
  panEnd_.stop();
  panning_ = false;
  model_.onPointerPanZoomEnd({panPosition_, QPointF(), pinchScale_});
}

void RawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (cursor_ && !model_.isViewOnly()) {
    setCursor(*cursor_);
  } else {
    unsetCursor();
  }
  if (callbacks_.onEnter) callbacks_.onEnter();
}

void RawPointerMouseRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (callbacks_.onExit) callbacks_.onExit();
}

}  // namespace vantor::ui
