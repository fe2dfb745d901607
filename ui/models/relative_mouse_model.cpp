/*
 * Takes an enable request through its gates, asks the window's host one loop turn later, and only
 * then marks the mode on and tells the peer. Native deltas go straight to `sendMouseMessage`;
 * emulated moves pass through the accumulator, the pending sums and a timed flush, after which the
 * pointer may be warped back to the centre. Coroutines are started and left to run, so those that
 * touch members after a wait test the weak copy of `alive_` first. Switching off sends the disable
 * marker, releases the native mode and clears the pointer state.
 */
#include "ui/models/relative_mouse_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRectF>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/utils/platform_channel/host_channel.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

constexpr Millis kFlushInterval{16};
constexpr Millis kToggleDebounce{150};
constexpr Millis kWarpRetryDelay{100};
// Tries fall at 0, 100 and 200 ms, so a lasting failure ends the mode 200 ms after the first.
constexpr int kWarpAttempts = 3;

// QVariant would convert text such as "1" to a number, so the stored type is tested.
bool isInteger(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
         type == QMetaType::ULongLong;
}

}  // namespace

RelativeMouseWindow& RelativeMouseWindow::of(WindowContext& window) {
  return *window.registry().findOrPut<RelativeMouseWindow>([] { return std::make_shared<RelativeMouseWindow>(); });
}

RelativeMouseModel::RelativeMouseModel(WindowContext& window, Session session)
    : window_(window), session_(std::move(session)) {}

// The shared `nativeOwner` is a raw pointer that the delta handler calls through, so it must be
// cleared before this object goes.
RelativeMouseModel::~RelativeMouseModel() {
  disableNativeRelativeMouseMode();
}

bool RelativeMouseModel::isNativeActive() const {
  std::shared_ptr<RelativeMouseWindow> shared = window_.registry().find<RelativeMouseWindow>();
  return shared && shared->nativeOwner == this;
}

void RelativeMouseModel::showToast(const QString& key, bool centred) {
  const QString text = translated(window_, key);
  if (centred) {
    vantor::ui::showToast(window_, text, QPointF(0, 0));
  } else {
    vantor::ui::showToast(window_, text);
  }
}

// An empty peer version and a failed comparison both count as unsupported.
bool RelativeMouseModel::isSupported() const {
  const QString version = session_.peerVersion();
  if (version.isEmpty()) return false;
  const BridgeResult<int64_t> compared = versionCmp(window_, version, "1.4.5");
  return compared && compared.value() >= 0;
}

bool RelativeMouseModel::viewOnly() const { return session_.isViewOnly && session_.isViewOnly(); }

// Switching off runs whatever the current state, since an enable may be waiting while `on()` is
// still false. Switching on is refused silently for permission, camera view and view-only, and
// with a toast for a missing image size or an old peer.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (!on) {
    // An enable still waiting for its turn must not take the pointer after the user let it go.
    ++enableRequestId_;
    sendDisableMarker();
    disableNativeRelativeMouseMode();
    session_.relativeMouseMode->set(false);
    resetState();
    if (onDisabled) onDisabled();
    return true;
  }
  if (!session_.keyboardPerm() || session_.isViewCamera() || viewOnly()) return false;
  if (!imageWidgetSize_) {
    showToast("rel-mouse-not-ready-tip");
    return false;
  }
  if (!isSupported()) {
    showToast("rel-mouse-not-supported-peer-tip");
    return false;
  }
  // The new number makes an earlier waiting enable give up: with requests 1 and 2 pending, 1 finds
  // the counter at 2 and returns. The coroutine runs on after this local task is destroyed.
  QCoro::Task<> enabling = enable(++enableRequestId_);
  return true;
}

QCoro::Task<> RelativeMouseModel::enable(int request) {
  // Expires with the model, so it is tested before `disposed_` or another member is read.
  std::weak_ptr<bool> guard = alive_;
  // The host answers on a later turn of the loop, as its calls do from the runner.
  QCoro::Task<> turn = window_.clock().sleep(Millis(0));
  co_await turn;
  // A closed session must not take the pointer.
  if (guard.expired() || disposed_ || request != enableRequestId_) co_return;
  // View-only may have begun while the request waited.
  if (viewOnly()) co_return;
  if (enableNativeRelativeMouseMode()) completeEnableRelativeMouseMode();
}

bool RelativeMouseModel::enableNativeRelativeMouseMode() {
  RelativeMouseWindow& shared = RelativeMouseWindow::of(window_);
  if (!shared.hostChannelInitialized) initHostChannel(window_);
  // A second session of the window is turned away here without the host being asked.
  if (shared.nativeOwner && shared.nativeOwner != this) {
    qDebug().noquote() << "[RelMouse] Another model already has native relative mouse mode active";
    return false;
  }
  if (!shared.hostChannel) {
    qDebug().noquote() << "[RelMouse] Failed to enable native relative mouse mode: " +
                              HostChannel::notImplemented("enableNativeRelativeMouseMode").message;
    return false;
  }
  const BridgeResult<QVariant> reply = shared.hostChannel->invokeMethod("enableNativeRelativeMouseMode", {});
  if (!reply) {
    qDebug().noquote() << "[RelMouse] Failed to enable native relative mouse mode: " + reply.error().message;
    return false;
  }
  // Only a real bool true counts; an empty reply or one of another type leaves the mode off.
  if (reply.value().typeId() != QMetaType::Bool || !reply.value().toBool()) return false;
  shared.nativeOwner = this;
  return true;
}

// A marker that fails to send does not end the mode, unlike a later move that fails.
void RelativeMouseModel::completeEnableRelativeMouseMode() {
  session_.relativeMouseMode->set(true);
  showToast("rel-mouse-exit-{Ctrl+G}-tip", true);
  QVariantMap marker{{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}};
  QCoro::Task<bool> sending = sendMouseMessage(std::move(marker), false, false);
}

// Bypasses the keyboard and view-only gates, because losing either is itself a reason to switch
// off and the peer must still be told. A failed marker must not start another switch-off, so
// `disableOnError` is false.
void RelativeMouseModel::sendDisableMarker() {
  QCoro::Task<bool> sending = sendMouseMessage(QVariantMap{{"relative_mouse_mode", "0"}}, true, false);
}

void RelativeMouseModel::disableNativeRelativeMouseMode() {
  std::shared_ptr<RelativeMouseWindow> shared = window_.registry().find<RelativeMouseWindow>();
  if (!shared || !shared->hostChannel || shared->nativeOwner != this) return;
  const BridgeResult<QVariant> reply = shared->hostChannel->invokeMethod("disableNativeRelativeMouseMode", {});
  if (!reply) qDebug().noquote() << "[RelMouse] Failed to disable native relative mouse mode: " + reply.error().message;
  // Ownership ends even when the host call failed; otherwise no other session of the window could
  // take the native mode.
  if (shared->nativeOwner == this) shared->nativeOwner = nullptr;
}

// Whole pixels still waiting for the flush are sent; the fraction left in the accumulator is
// dropped.
void RelativeMouseModel::resetState() {
  if (flushTimer_.active() || pendingDeltaX_ != 0 || pendingDeltaY_ != 0) {
    flushTimer_.stop();
    if (pendingDeltaX_ != 0 || pendingDeltaY_ != 0) {
      const QVariantMap move = relativeMove(std::exchange(pendingDeltaX_, 0), std::exchange(pendingDeltaY_, 0));
      QCoro::Task<bool> sending = sendMouseMessage(move, false, false);
    }
  }
  accumulator_.reset();
  pointerLockCenterLocal_.reset();
  pointerLockCenterScreen_.reset();
  pointerRegionTopLeftGlobal_.reset();
  lastPointerPosition_.reset();
  skipNextDelta_ = false;
  session_.setPointerInImage(false);
  exitShortcutKey_.reset();
}

// Nothing sent from here asks for a switch-off on error, so the cleanup cannot re-enter itself
// through `sendMouseMessage`.
void RelativeMouseModel::performCleanupCore() {
  sendDisableMarker();
  disableNativeRelativeMouseMode();
  resetState();
}

// The switch-off for failures met inside the model: an unusable lock centre, a failed send or
// three failed warps.
void RelativeMouseModel::disableWithCleanup() {
  performCleanupCore();
  session_.relativeMouseMode->set(false);
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::toggleRelativeMouseMode() {
  const Millis now = window_.clock().now();
  if (lastToggleTime_ && now - *lastToggleTime_ < kToggleDebounce) return;
  // Stored before the gates are asked, so a refused enable starts the debounce interval too.
  lastToggleTime_ = now;
  setRelativeMouseMode(!on());
}

bool RelativeMouseModel::handleKeyEvent(const KeyEvent& event, bool, bool, bool ctrl) {
  if (!session_.keyboardPerm() || session_.isViewCamera()) return false;
  // Checked before the mode: the chord's own key-down has switched it off. The peer never saw that
  // key go down, so it sees neither its repeats nor its release.
  if (!event.isDown() && exitShortcutKey_ == event.physicalKey) {
    if (event.isUp()) exitShortcutKey_.reset();
    return true;
  }
  if (!on()) return false;
  // Control plays the Command role of the exit chord here.
  if (!event.isDown() || event.logicalKey != Qt::Key_G || !ctrl) return false;
  setRelativeMouseMode(false);
  // Set after the switch-off, because `resetState` clears it.
  exitShortcutKey_ = event.physicalKey;
  return true;
}

// Both positions belong to one pointer event, so their difference is the image's corner inside the
// window: (40, 50) - (10, 10) gives (30, 40). `updatePointerLockCenter` adds the frame's position
// later.
void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition) {
  pointerRegionTopLeftGlobal_ = windowPosition - localPosition;
}

// The size is kept while the mode is off as well, since enabling requires it. The screen centre
// keeps its old value until `updatePointerLockCenter` runs.
void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  imageWidgetSize_ = size;
  if (on()) pointerLockCenterLocal_ = QPointF(size.width() / 2, size.height() / 2);
}

// Needs the window id, a frame with an area, the image size and the window's widget. When one is
// missing an active mode ends, since the pointer could not be held.
void RelativeMouseModel::updatePointerLockCenter() {
  const auto switchOff = [this] {
    if (on()) disableWithCleanup();
  };
  const std::optional<int64_t> id = window_.launch().windowId;
  if (!id) return switchOff();
  const std::optional<WindowController> controller = window_.controller(*id);
  const QRectF frame = controller ? controller->getFrame() : QRectF();
  if (frame.width() <= 0 || frame.height() <= 0) return switchOff();
  if (!imageWidgetSize_) return switchOff();
  pointerLockCenterLocal_ = QPointF(imageWidgetSize_->width() / 2, imageWidgetSize_->height() / 2);
  MultiWindowContext* context = window_.windowHost() ? window_.windowHost()->context(*id) : nullptr;
  QWidget* view = context ? context->window() : nullptr;
  if (!view) {
    qDebug().noquote() << "[RelMouse] No view available for coordinate calculation";
    return switchOff();
  }
  const double ratio = view->devicePixelRatioF();
  QPointF centre;
  if (pointerRegionTopLeftGlobal_ && ratio > 0) {
    const QPointF p = *pointerRegionTopLeftGlobal_ + *pointerLockCenterLocal_;
    const double physicalHeight = view->height() * ratio;
    // Frame height beyond the view's is taken as a title bar above the content. With no such
    // excess, a frame at (100, 50), a corner of (30, 40) and a local centre of (200, 150) give
    // (330, 240).
    centre = QPointF(frame.left() + p.x(), frame.top() + (frame.height() - physicalHeight / ratio) + p.y());
  } else {
    centre = QPointF(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
  }
  // The frame and the image are in Qt's logical pixels; the core moves the system pointer in the
  // screen's device pixels. A scaled screen keeps its corner and scales what lies beyond it.
  const QPointF origin = view->screen() ? QPointF(view->screen()->geometry().topLeft()) : QPointF();
  // On a screen starting at x = 1920 with ratio 2, a centre at x = 2020 becomes 1920 + 100 * 2 =
  // 2120.
  pointerLockCenterScreen_ = ratio > 0 ? origin + (centre - origin) * ratio : centre;
}

// `pointerLockCenterScreen_` must be set, which `recenterMouse` checks before each call. A missing
// bridge, a failed call and a false answer all count as a failed attempt.
bool RelativeMouseModel::warpToCenter() {
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) return false;
  const BridgeResult<bool> warped = bridge->mainSetCursorPosition(static_cast<int32_t>(pointerLockCenterScreen_->x()),
                                                                  static_cast<int32_t>(pointerLockCenterScreen_->y()));
  return warped && warped.value();
}

QCoro::Task<> RelativeMouseModel::recenterMouse() {
  // More warps may be asked for while a retry waits; one run at a time keeps the attempts from
  // overlapping.
  if (isRecentering_) co_return;
  isRecentering_ = true;
  std::weak_ptr<bool> guard = alive_;
  bool failed = false;
  for (int attempt = 1; attempt <= kWarpAttempts; ++attempt) {
    // Tested on each attempt, as the mode may have ended or the pointer left during the wait.
    // Stopping for that is not a failure.
    if (!on() || !session_.getPointerInImage() || !pointerLockCenterScreen_) break;
    if (warpToCenter()) {
      // The jump would otherwise read as movement: from x = 790 to 400 it would send -390.
      skipNextDelta_ = true;
      break;
    }
    if (attempt == kWarpAttempts) {
      failed = true;
      break;
    }
    QCoro::Task<> waiting = window_.clock().sleep(kWarpRetryDelay);
    co_await waiting;
    if (guard.expired()) co_return;
  }
  isRecentering_ = false;
  if (!failed) co_return;
  disableWithCleanup();
  showToast("rel-mouse-lock-failed-tip");
}

void RelativeMouseModel::ensurePointerLockEngaged() {
  if (!on()) return;
  session_.setPointerInImage(true);
  if (pointerLockCenterLocal_ && pointerLockCenterScreen_) return;
  updatePointerLockCenter();
  // Does nothing if the centre could not be computed, since the mode is then off and the loop
  // tests that first.
  QCoro::Task<> warping = recenterMouse();
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF localPosition) {
  if (!on()) return false;
  if (isNativeActive()) return true;
  ensurePointerLockEngaged();
  // The base moves on even when this delta is skipped, so the next one counts from here.
  const std::optional<QPointF> previous = std::exchange(lastPointerPosition_, localPosition);
  if (std::exchange(skipNextDelta_, false)) return true;
  if (!previous) return true;
  const QPointF delta = localPosition - *previous;
  if (delta.x() != 0 || delta.y() != 0) sendRelativeMouseMove(delta.x(), delta.y());
  return true;
}

QString RelativeMouseModel::messageText(const QVariantMap& message) {
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact));
}

QVariantMap RelativeMouseModel::relativeMove(int dx, int dy) {
  return {{"type", "move_relative"}, {"x", QString::number(dx)}, {"y", QString::number(dy)}};
}

// Nothing comes back from the accumulator until a whole pixel has gathered. The first whole pixels
// start the timer and later ones only add up: steps of 3 and 4 within one interval leave as a
// single 7.
void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const std::optional<RelativeMouseDelta> delta = accumulator_.add(dx, dy);
  if (!delta) return;
  pendingDeltaX_ += delta->dx;
  pendingDeltaY_ += delta->dy;
  if (flushTimer_.active()) return;
  flushTimer_ = window_.clock().startTimer(kFlushInterval, false, [this] { QCoro::Task<> flushing = flushPendingDelta(); });
}

QCoro::Task<> RelativeMouseModel::flushPendingDelta() {
  if (pendingDeltaX_ == 0 && pendingDeltaY_ == 0) co_return;
  std::weak_ptr<bool> guard = alive_;
  // The sums are zeroed before the wait, so movement arriving during the send is left for the next
  // flush and not sent twice.
  QCoro::Task<bool> sending =
      sendMouseMessage(relativeMove(std::exchange(pendingDeltaX_, 0), std::exchange(pendingDeltaY_, 0)), false, true);
  const bool sent = co_await sending;
  if (sent && !guard.expired()) recenterIfNearEdge();
}

double RelativeMouseModel::edgeThreshold(QSizeF imageSize) {
  return std::clamp(std::min(imageSize.width(), imageSize.height()) * 0.1, 20.0, 100.0);
}

void RelativeMouseModel::recenterIfNearEdge() {
  if (!lastPointerPosition_ || !imageWidgetSize_) return;
  const QPointF p = *lastPointerPosition_;
  const double w = imageWidgetSize_->width();
  const double h = imageWidgetSize_->height();
  const double t = edgeThreshold(*imageWidgetSize_);
  // For an 800 by 600 image the threshold is 60: x below 60 or above 740, or y below 60 or above
  // 540, triggers a warp. Positions outside the image pass the test too.
  if (p.x() < t || p.x() > w - t || p.y() < t || p.y() > h - t) {
    QCoro::Task<> warping = recenterMouse();
  }
}

QCoro::Task<> RelativeMouseModel::sendRelativeMouseButton(QVariantMap event) {
  if (!on()) co_return;
  ensurePointerLockEngaged();
  const QVariant type = event.value("type");
  const QVariant buttons = event.value("buttons");
  if (type.typeId() != QMetaType::QString || !isInteger(buttons)) co_return;
  QString direction;
  if (type.toString() == "mousedown") direction = "down";
  if (type.toString() == "mouseup") direction = "up";
  const int64_t bits = buttons.toLongLong();
  // The range is tested before the value is narrowed to int. 32 falls outside it, and a mix such
  // as 3 gets no name, so neither is sent.
  const QString button = bits > 0 && bits <= 16 ? buttonName(static_cast<int>(bits)) : QString();
  if (direction.isEmpty() || button.isEmpty()) co_return;
  QCoro::Task<bool> sending = sendMouseMessage({{"type", direction}, {"buttons", button}}, false, true);
  co_await sending;
}

void RelativeMouseModel::initHostChannel(WindowContext& window) {
  RelativeMouseWindow& shared = RelativeMouseWindow::of(window);
  // Set before the lookup, so a window without a channel is not searched again by the next enable.
  shared.hostChannelInitialized = true;
  shared.hostChannel = window.registry().find<HostChannel>();
  if (!shared.hostChannel) return;
  // Weak, because the shared state holds the channel and the channel holds the handler; a strong
  // pointer would close a cycle.
  std::weak_ptr<RelativeMouseWindow> weak = window.registry().find<RelativeMouseWindow>();
  shared.hostChannel->setMethodCallHandler([weak](const QString& method, const QVariant& arguments) {
    if (method != "onMouseDelta") return;
    const QVariantMap delta = arguments.toMap();
    if (arguments.typeId() != QMetaType::QVariantMap || !isInteger(delta.value("dx")) || !isInteger(delta.value("dy")))
      return;
    std::shared_ptr<RelativeMouseWindow> shared = weak.lock();
    if (shared && shared->nativeOwner)
      shared->nativeOwner->onNativeMouseDelta(delta.value("dx").toInt(), delta.value("dy").toInt());
  });
}

// Skips the pending sums and the edge check, because the deltas are already whole and the host
// holds the pointer.
void RelativeMouseModel::onNativeMouseDelta(int dx, int dy) {
  if (!on()) return;
  QCoro::Task<bool> sending = sendMouseMessage(relativeMove(dx, dy), false, true);
}

QCoro::Task<bool> RelativeMouseModel::sendMouseMessage(QVariantMap message, bool bypassKeyboardPerm,
                                                       bool disableOnError) {
  // A refusal here, or a missing bridge, returns false and leaves the mode as it is;
  // `disableOnError` acts only on an error from the core.
  if ((!bypassKeyboardPerm && (!session_.keyboardPerm() || viewOnly())) || session_.isViewCamera()) co_return false;
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) co_return false;
  const QString text = messageText(session_.modify(std::move(message)));
  std::weak_ptr<bool> guard = alive_;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendMouse(session_.sessionId, text);
  const bridge::BridgeResult<bridge::Unit> sent = co_await sending;
  if (sent) co_return true;
  qDebug().noquote() << "[RelMouse] Error sending mouse message: " + sent.error().message;
  // The model may be gone after the wait, so the guard comes first. Testing `on()` keeps several
  // failed sends from switching off more than once.
  if (!guard.expired() && disableOnError && on()) disableWithCleanup();
  co_return false;
}

// Leaving keeps the mode on and clears the flag, which also stops a waiting warp retry. The centre
// is recomputed on entry, as the window may have moved.
void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
  if (!on()) return;
  session_.setPointerInImage(entered);
  if (!entered || isNativeActive()) return;
  updatePointerLockCenter();
  QCoro::Task<> warping = recenterMouse();
}

// Does not warp, so focusing the window does not pull the pointer; the flag stays false until the
// pointer enters the image or a move or button engages the lock.
void RelativeMouseModel::onWindowFocus() {
  if (!on()) return;
  if (isNativeActive()) {
    session_.setPointerInImage(false);
    return;
  }
  if (!imageWidgetSize_) return disableWithCleanup();
  session_.setPointerInImage(false);
  updatePointerLockCenter();
}

void RelativeMouseModel::onWindowBlur() {
  if (on()) session_.setPointerInImage(false);
}

// Runs once. `onDisabled` is emptied before it is called, so it cannot be called a second time
// from here.
void RelativeMouseModel::dispose() {
  if (std::exchange(disposed_, true)) return;
  performCleanupCore();
  imageWidgetSize_.reset();
  lastToggleTime_.reset();
  session_.relativeMouseMode->set(false);
  if (onDisabled) std::exchange(onDisabled, nullptr)();
}

}  // namespace vantor::ui
