// The mouse, wheel and trackpad side of `InputModel`: pointer events of the remote image become
// mouse messages at the peer's coordinates, held buttons are tracked so that their releases
// always pass, the local mouse stays off while the peer's own user moves it, and a trackpad pan
// ends in a fling on the window's clock.
#include <QDebug>
#include <QJsonDocument>

#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/models/canvas_model.h"
#include "ui/models/cursor_model.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

constexpr double kPinchStep = 1000;
constexpr double kAxisFilterFloor = 0.2;
constexpr double kAxisDominance = 1.6;
constexpr double kUnitStepThreshold = 0.1;
constexpr double kFlingDecay = 0.97;
constexpr Millis kHidKeyTapHold{100};

int truncated(double value) { return static_cast<int>(std::trunc(value)); }

// One axis wins a trackpad step unless both are tiny or neither clearly dominates.
QPointF filterAxes(QPointF step) {
  const double a = std::abs(step.x()), b = std::abs(step.y());
  if (a < kAxisFilterFloor && b < kAxisFilterFloor) return step;
  if (b >= kAxisDominance * a) return {0, step.y()};
  if (a >= kAxisDominance * b) return {step.x(), 0};
  return step;
}

// Press, hold, release; nothing more once the session is gone.
QCoro::Task<> holdButton(InputModel& model, std::weak_ptr<FFI> session, UiClock& clock, MouseButtons button,
                         Millis hold) {
  QCoro::Task<> down = model.sendMouse("down", button);
  co_await down;
  QCoro::Task<> holding = clock.sleep(hold);
  co_await holding;
  if (session.expired()) co_return;
  QCoro::Task<> up = model.sendMouse("up", button);
  co_await up;
}

}  // namespace

QString mouseButtonsName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left: return "left";
    case MouseButtons::right: return "right";
    case MouseButtons::wheel: return "wheel";
    case MouseButtons::back: return "back";
  }
  return "";
}

QString pointerKindName(PointerKind kind) {
  switch (kind) {
    case PointerKind::mouse: return "mouse";
    case PointerKind::touch: return "touch";
    case PointerKind::stylus: return "stylus";
    case PointerKind::invertedStylus: return "invertedStylus";
    case PointerKind::trackpad: return "trackpad";
    case PointerKind::unknown: return "unknown";
  }
  return "unknown";
}

bool InputModel::showMyCursor() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent && parent->ffiModel().showMyCursor();
}

bool InputModel::useEdgeScroll() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent && parent->canvasModel().scrollStyle() == ScrollStyle::scrolledge;
}

bool InputModel::blocked() const { return isViewOnly() && !showMyCursor(); }

InputModel::MouseEventMap InputModel::mouseEvent(const ImagePointerEvent& event, const QString& type) {
  const int b = event.buttons;
  const bool sameButtonsUp = type == "mouseup" && b == lastButtons;
  MouseEventMap out{lastButtons, type};
  if (type == "mousemove") {
    if (b != lastButtons) {
      out.buttons = b - lastButtons;
      out.type = "mousedown";
      if (out.buttons < 1) {
        out.buttons = lastButtons - b;
        out.type = "mouseup";
      }
    }
  } else if (b != 0) {
    out.buttons = b;
  }
  lastButtons = sameButtonsUp ? 0 : b;
  if (relativeMouseModeOn() && out.type == "mouseup") peerHeldButtons &= ~out.buttons;
  return out;
}

void InputModel::onPointDownImage(const ImagePointerEvent& event) {
  qDebug().noquote() << "onPointDownImage " + pointerKindName(event.kind);
  flingStopRequested = true;
  frameQueryPending = true;
  otherRemoteWindows.clear();
  windowFrame.reset();
  ++pressCount_;
  if (blocked() || cameraView()) return;
  const bool relative = relativeMouseModeOn();
  if (event.kind == PointerKind::mouse) {
    mouseInImage.set(true);
    if (relative) updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  } else {
    mouseInImage.set(false);
  }
  if (!mouseInImage.value()) return;
  sendButton(mouseEvent(event, "mousedown"), event.position, relative);
}

void InputModel::sendButton(const MouseEventMap& map, QPointF position, bool relative) {
  if (relative) {
    QCoro::Task<> sending = sendRelativeMouseButton({{"buttons", map.buttons}, {"type", map.type}});
  } else {
    handleMouse(map.buttons, map.type, position);
  }
}

void InputModel::onPointUpImage(const ImagePointerEvent& event) {
  frameQueryPending = false;
  if (blocked() || cameraView()) return;
  const bool relative = relativeMouseModeOn();
  if (relative) updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  if (event.kind != PointerKind::mouse || !mouseInImage.value()) return;
  sendButton(mouseEvent(event, "mouseup"), event.position, relative);
}

void InputModel::onPointMoveImage(const ImagePointerEvent& event) {
  if (blocked() || cameraView() || event.kind != PointerKind::mouse) return;
  if (relativeMouseModeOn()) updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  if (frameQueryPending) {
    frameQueryPending = false;
    QCoro::Task<> querying = queryWindowFrame();
  }
  if (!mouseInImage.value()) return;
  // A button pressed or let go while another is held comes as a move with changed buttons; the
  // relative model takes only the movement, so the change goes to it as a press or release.
  if (relativeMouseModeOn() && event.buttons != lastButtons) sendButton(mouseEvent(event, "mousemove"), event.position, true);
  if (handleRelativeMouseMove(event.localPosition)) return;
  const MouseEventMap map = mouseEvent(event, "mousemove");
  handleMouse(map.buttons, map.type, event.position, {.edgeScroll = useEdgeScroll()});
}

void InputModel::onPointHoverImage(const ImagePointerEvent& event) {
  flingStopRequested = true;
  if (blocked() || event.kind != PointerKind::mouse) return;
  if (relativeMouseModeOn()) updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  mouseInImage.set(true);
  if (handleRelativeMouseMove(event.localPosition)) return;
  const MouseEventMap map = mouseEvent(event, "mousemove");
  handleMouse(map.buttons, map.type, event.position, {.edgeScroll = useEdgeScroll()});
}

QCoro::Task<> InputModel::queryWindowFrame() {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) co_return;
  std::weak_ptr<FFI> weak = parent_;
  WindowContext& window = parent->window();
  const QString peerId = parent->id();
  parent.reset();
  const uint64_t press = pressCount_;
  // Started on the next turn of the event loop, like the drag move that asked for it.
  QCoro::Task<> turn = window.clock().sleep(Millis(0));
  co_await turn;
  if (weak.expired() || press != pressCount_) co_return;
  std::vector<RemoteWindowCoords> filled;
  QCoro::Task<bridge::BridgeResult<std::optional<QRectF>>> asking =
      fillRemoteCoordsAndGetCurFrame(window, peerId, filled);
  const bridge::BridgeResult<std::optional<QRectF>> frame = co_await asking;
  // A later press asks again for itself.
  if (weak.expired() || press != pressCount_) co_return;
  otherRemoteWindows.insert(otherRemoteWindows.end(), filled.begin(), filled.end());
  if (!frame) {
    qDebug().noquote() << "remote window coordinates: " + frame.error().message;
    co_return;
  }
  windowFrame = frame.value();
}

std::optional<MouseMessage> InputModel::handleMouse(int buttons, const QString& type, QPointF position,
                                                    MouseFlags flags) {
  std::optional<MouseMessage> message = processEventToPeer(buttons, type, position, flags);
  if (!message) return std::nullopt;
  sendMouseText(modify(*message).toJson());
  return message;
}

std::optional<MouseMessage> InputModel::processEventToPeer(int buttons, const QString& type, QPointF position,
                                                           MouseFlags flags) {
  if (cameraView()) return std::nullopt;
  const int b = buttons;
  const bool heldRelease = type == "mouseup" && !buttonName(b).isEmpty() && (b & peerHeldButtons) != 0;
  const double x = position.x();
  const double y = std::max(0.0, position.y());
  if (checkPeerControlProtected(x, y) && !heldRelease) return std::nullopt;
  QString converted;
  if (type == "mousedown") {
    converted = "down";
  } else if (type == "mouseup") {
    converted = "up";
  } else if (type == "mousemove") {
    movedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  if (converted == "down" && !movedSinceEnter) {
    // The peer's pointer goes to the press position before the press.
    lastPointerPos = QPointF(x, y);
    refreshMousePos();
  }
  const std::optional<QPointF> point =
      handlePointerDevicePos("mouse", type == "mousemove", converted, x, y, b, flags);
  // A press or release carries no position: the release of a button the peer holds goes out
  // wherever it was let go, or the button would stay down at the peer.
  if (!point && !heldRelease) return std::nullopt;
  if (heldRelease) peerHeldButtons &= ~b;
  const bool move = converted.isEmpty();
  const QString name = buttonName(b);
  if (converted == "down" && !name.isEmpty()) peerHeldButtons |= b;
  return MouseMessage{{"buttons", name},
                      {"type", converted},
                      {"x", move ? QString::number(truncated(point->x())) : "0"},
                      {"y", move ? QString::number(truncated(point->y())) : "0"}};
}

bool InputModel::checkPeerControlProtected(double x, double y) {
  if (isViewOnly() && showMyCursor()) return false;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return false;
  CursorModel& cursor = parent->cursorModel();
  const QPointF previous = lastPointerPos;
  lastPointerPos = QPointF(x, y);
  if (cursor.isPeerControlProtected()) return true;
  if (!cursor.localHasControl()) {
    if (std::abs(x - previous.x()) <= kPeerControlReleaseDistance &&
        std::abs(y - previous.y()) <= kPeerControlReleaseDistance)
      return true;
    cursor.setLocalHasControl(true);
  }
  return false;
}

std::optional<MouseMessage> InputModel::refreshMousePos() {
  return handleMouse(0, "mousemove", lastPointerPos, {.edgeScroll = useEdgeScroll()});
}

std::optional<MouseMessage> InputModel::tryMoveEdgeOnExit(QPointF position) {
  return handleMouse(0, "mousemove", position, {.onExit = true});
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, bool isMove, const QString& type,
                                                          double x, double y, int buttons, MouseFlags flags) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return std::nullopt;
  CanvasModel& canvasModel = parent->canvasModel();
  CanvasCoords canvas = CanvasCoords::fromCanvasModel(canvasModel);
  std::optional<QRectF> rect = parent->ffiModel().rect;
  if (isMove && !otherRemoteWindows.empty() && windowFrame &&
      (x < 0 || y < 0 || x > windowFrame->width() || y > windowFrame->height())) {
    if (const RemoteWindowCoords* other = findRemoteCoords(otherRemoteWindows, x, y)) {
      const bridge::BridgeResult<CanvasCoords> otherCanvas = CanvasCoords::fromJson(other->canvas);
      if (otherCanvas) {
        canvas = otherCanvas.value();
        rect = other->remoteRect;
        isMove = false;
        x -= other->relativeOffset.x();
        y -= other->relativeOffset.y();
      }
    }
  }
  StateGlobal* state = parent->window().registry().find<StateGlobal>().get();
  x -= leftToEdge(state);
  y -= topToEdge(state);
  if (isMove) {
    if (flags.edgeScroll) {
      QCoro::Task<> scrolling = canvasModel.edgeScrollMouse(x, y);
    } else if (flags.moveCanvas) {
      canvasModel.moveDesktopMouse(x, y);
    }
    if (flags.edgeScroll || flags.moveCanvas) canvasModel.updateLocalCursor();
  }
  const std::optional<QPointF> remote = canvasToRemote(canvas, rect, x, y, flags.onExit);
  if (!remote) return std::nullopt;
  return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, buttons, remote->x(), remote->y());
}

QStringList InputModel::heldModifierKeys() const {
  QStringList keys;
  if (ctrl) keys << "ctrl";
  if (shift) keys << "shift";
  if (alt) keys << "alt";
  if (command) keys << "command";
  return keys;
}

MouseMessage& InputModel::modify(MouseMessage& message) const {
  for (const QString& key : heldModifierKeys()) message.set(key, "true");
  return message;
}

void InputModel::sendMouseText(const QString& text) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendMouse(sessionId, text);
}

void InputModel::sendPointer(QJsonObject message) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) return;
  const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendPointer(sessionId, text);
}

QCoro::Task<> InputModel::sendMouse(QString type, MouseButtons button) {
  if (!keyboardPerm() || cameraView()) co_return;
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) co_return;
  MouseMessage message{{"type", type}, {"buttons", mouseButtonsName(button)}};
  const QString text = modify(message).toJson();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendMouse(sessionId, text);
  co_await sending;
}

QCoro::Task<> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || cameraView()) co_return;
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) co_return;
  MouseMessage message{{"x", QString::number(truncated(x))}, {"y", QString::number(truncated(y))}};
  const QString text = modify(message).toJson();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendMouse(sessionId, text);
  co_await sending;
}

void InputModel::onPointerSignalImage(QPointF scrollDelta) {
  if (isViewOnly() || cameraView()) return;
  const bool horizontal = std::abs(scrollDelta.x()) > std::abs(scrollDelta.y());
  const int v = truncated(horizontal ? scrollDelta.x() : scrollDelta.y());
  // Inverted and reduced to one notch.
  const int notch = v > 0 ? -1 : (v < 0 ? 1 : 0);
  sendMouseText(stepMessage("wheel", horizontal ? notch : 0, horizontal ? 0 : notch));
}

void InputModel::onPointerPanZoomStart(const PanZoomEvent& event) {
  lastPinchScale = 1.0;
  flingStopRequested = true;
  if (isViewOnly() || cameraView()) return;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (parent && parent->ffiModel().isPeerAndroid()) handlePointerEvent("pan_start", event.position);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEvent& event) {
  if (isViewOnly() || cameraView()) return;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  FfiModel& model = parent->ffiModel();
  if (!model.isPeerAndroid()) {
    const int d = truncated((event.scale - lastPinchScale) * kPinchStep);
    lastPinchScale = event.scale;
    if (d != 0) {
      sendPointer(pointerMessage("touch", "scale", d));
      return;
    }
  }
  QPointF step = event.panDelta * trackpadSpeedScale;
  if (model.isPeerWindows()) step *= windowsPanFactor;
  step = filterAxes(step);
  lastPanDelta = step;
  int x = 0, y = 0;
  if (model.isPeerLinux()) {
    linuxPanRemainder += step * linuxPanFactor;
    x = truncated(linuxPanRemainder.x());
    y = truncated(linuxPanRemainder.y());
    linuxPanRemainder -= QPointF(x, y);
  } else {
    x = truncated(step.x());
    y = truncated(step.y());
    if (x == 0 && y == 0) {
      // A sub-pixel step still moves by one.
      const auto unit = [](double v) { return v > kUnitStepThreshold ? 1 : (v < -kUnitStepThreshold ? -1 : 0); };
      if (std::abs(step.x()) > std::abs(step.y())) {
        x = unit(step.x());
      } else {
        y = unit(step.y());
      }
    }
  }
  if (x == 0 && y == 0) return;
  if (model.isPeerAndroid()) {
    handlePointerEvent("pan_update", QPointF(x, y));
  } else {
    sendMouseText(stepMessage("trackpad", x, y));
  }
}

void InputModel::onPointerPanZoomEnd(const PanZoomEvent& event) {
  if (cameraView()) return;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  if (parent->ffiModel().isPeerAndroid()) {
    handlePointerEvent("pan_end", event.position);
    return;
  }
  sendPointer(pointerMessage("touch", "scale", 0));
  waitLastFlingDone();
  flingStopRequested = false;
  const double threshold = 2 * trackpadSpeedScale * (parent->ffiModel().isPeerWindows() ? windowsPanFactor : 1);
  if (std::abs(lastPanDelta.x()) > threshold || std::abs(lastPanDelta.y()) > threshold) {
    flingActive = true;
    scheduleFling(lastPanDelta);
  }
  lastPanDelta = QPointF();
}

void InputModel::scheduleFling(QPointF velocity) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent || cameraView()) return;
  if ((velocity.x() == 0 && velocity.y() == 0) || flingStopRequested) {
    flingActive = false;
    return;
  }
  flingTimer = parent->window().clock().startTimer(flingStepMs, false, [this, velocity] {
    if (flingStopRequested) {
      flingActive = false;
      return;
    }
    const QPointF decayed = velocity * kFlingDecay;
    std::shared_ptr<FFI> session = parent_.lock();
    const bool linux = session && session->ffiModel().isPeerLinux();
    const int x = truncated(linux ? decayed.x() * linuxPanFactor : decayed.x());
    const int y = truncated(linux ? decayed.y() * linuxPanFactor : decayed.y());
    if (x == 0 && y == 0) {
      flingActive = false;
      return;
    }
    sendMouseText(stepMessage("trackpad", x, y));
    scheduleFling(decayed);
  });
}

void InputModel::waitLastFlingDone() {
  // No sleeping on the GUI thread: the fling's own timer could not fire meanwhile.
  if (flingActive) flingStopRequested = true;
  flingTimer.stop();
  flingActive = false;
}

void InputModel::handlePointerEvent(const QString& type, QPointF offset) {
  if (checkPeerControlProtected(offset.x(), offset.y())) return;
  QJsonObject value;
  if (type == "pan_update") {
    value = {{"x", truncated(offset.x())}, {"y", truncated(offset.y())}};
  } else {
    const std::optional<QPointF> point = handlePointerDevicePos("touch", true, type, offset.x(), offset.y());
    if (!point) return;
    value = {{"x", truncated(point->x())}, {"y", truncated(point->y())}};
  }
  if (cameraView()) return;
  QJsonObject message = pointerMessage("touch", type, value);
  if (ctrl) message.insert("ctrl", "true");
  if (shift) message.insert("shift", "true");
  if (alt) message.insert("alt", "true");
  if (command) message.insert("command", "true");
  sendPointer(message);
}

QCoro::Task<> InputModel::updateTrackpadSpeed() {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) co_return;
  std::weak_ptr<FFI> weak = parent_;
  parent.reset();
  QCoro::Task<bridge::BridgeResult<std::optional<int32_t>>> asking = bridge->sessionGetTrackpadSpeed(sessionId);
  const bridge::BridgeResult<std::optional<int32_t>> speed = co_await asking;
  if (weak.expired()) co_return;
  const int value = speed && speed.value() ? *speed.value() : 100;
  trackpadSpeed = value < 10 || value > 1000 ? 100 : value;
  trackpadSpeedScale = trackpadSpeed / 100.0;
}

void InputModel::tap(MouseButtons button) {
  QCoro::Task<> down = sendMouse("down", button);
  QCoro::Task<> up = sendMouse("up", button);
}

QCoro::Task<> InputModel::tapHidKey(int32_t usbHid) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) co_return;
  std::weak_ptr<FFI> weak = parent_;
  WindowContext& window = parent->window();
  parent.reset();
  newKeyboardMode("a", usbHid, true);
  QCoro::Task<> holding = window.clock().sleep(kHidKeyTapHold);
  co_await holding;
  if (weak.expired()) co_return;
  newKeyboardMode("a", usbHid, false);
}

void InputModel::onMobileBack() {
  // Peers before 1.3.8 know no back button; a gone session counts as 1.3.8.
  std::shared_ptr<FFI> parent = parent_.lock();
  bool older = false;
  if (parent) {
    const bridge::BridgeResult<int64_t> cmp = versionCmp(parent->window(), peerVersion(), "1.3.8");
    older = cmp && cmp.value() < 0;
  }
  tap(older ? MouseButtons::right : MouseButtons::back);
}

void InputModel::onMobileHome() { tap(MouseButtons::wheel); }

void InputModel::onMobileApps() {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  QCoro::Task<> holding = holdButton(*this, parent_, parent->window().clock(), MouseButtons::wheel, kMobileAppsHold);
}

void InputModel::onMobileVolumeUp() { QCoro::Task<> tapping = tapHidKey(128); }
void InputModel::onMobileVolumeDown() { QCoro::Task<> tapping = tapHidKey(129); }
void InputModel::onMobilePower() { QCoro::Task<> tapping = tapHidKey(102); }

// Side buttons travel as ordinary presses and releases: nothing is left to release here.
void InputModel::disposeSideButtonTracking() {}

bool InputModel::relativeMouseModeOn() const { return relativeMouseMode->value(); }

}  // namespace vantor::ui
