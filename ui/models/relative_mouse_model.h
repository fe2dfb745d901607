// Relative mouse mode of one session: while it is on, the peer's mouse follows movement deltas
// instead of absolute positions. The runner's native mode (the window's host channel) holds the
// local pointer and reports whole-pixel deltas ("onMouseDelta"), which go out one message each;
// without it an emulated lock warps the pointer back to the image's centre through the core
// and sends the deltas of successive pointer positions, gathered to whole pixels and at most
// one message per 16 ms. Ctrl+G leaves the mode. Owned by the session's `InputModel`; the
// native mode's owner and the channel are per window (`RelativeMouseWindow`). GUI thread.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/key_event.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/utils/relative_mouse_accumulator.h"

namespace vantor::ui {

class HostChannel;
class RelativeMouseModel;
class WindowContext;

// What the relative mouse models of one window share: the host channel with its delta handler
// and the model holding the runner's native mode.
struct RelativeMouseWindow {
  std::shared_ptr<HostChannel> hostChannel;
  bool hostChannelInitialized = false;
  RelativeMouseModel* nativeOwner = nullptr;

  static RelativeMouseWindow& of(WindowContext& window);
};

class RelativeMouseModel {
 public:
  struct Session {
    QUuid sessionId;
    std::shared_ptr<Observable<bool>> relativeMouseMode;
    std::function<bool()> keyboardPerm;
    std::function<bool()> isViewCamera;
    // A view-only session sends the peer no input: the mode does not switch on and nothing but
    // the disable marker goes out. Unset: never view-only.
    std::function<bool()> isViewOnly;
    std::function<QString()> peerVersion;
    std::function<QVariantMap(QVariantMap)> modify;
    std::function<bool()> getPointerInImage;
    std::function<void(bool)> setPointerInImage;
  };

  RelativeMouseModel(WindowContext& window, Session session);
  ~RelativeMouseModel();
  RelativeMouseModel(const RelativeMouseModel&) = delete;
  RelativeMouseModel& operator=(const RelativeMouseModel&) = delete;

  // True when the request was taken: switching on completes once the host answered.
  bool setRelativeMouseMode(bool on);
  // Ignored within 150 ms of the last accepted toggle.
  void toggleRelativeMouseMode();
  // A Linux peer counts as able: our controlled side injects relative moves.
  bool isSupported() const;
  // Ctrl+G leaves the mode; that key-down, its repeats and its release are consumed.
  // `alt`, `command`, `ctrl`: the modifiers held before this event.
  bool handleKeyEvent(const KeyEvent& event, bool alt, bool command, bool ctrl);
  // True when the move is taken as a relative one (no absolute move goes out then).
  bool handleRelativeMouseMove(QPointF localPosition);
  // InputModel's "mousedown"/"mouseup" map with one button bit in "buttons".
  QCoro::Task<> sendRelativeMouseButton(QVariantMap event);
  void updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition);
  void updatePointerLockCenter();
  void updateImageWidgetSize(QSizeF size);
  void onEnterOrLeaveImage(bool entered);
  void onWindowFocus();
  void onWindowBlur();
  void dispose();

  // Installs the window's host channel handler once; without a channel the mode cannot go on.
  static void initHostChannel(WindowContext& window);
  // In logical pixels: a tenth of the shorter side, 20 to 100.
  static double edgeThreshold(QSizeF imageSize);

  std::function<void()> onDisabled;

  // The relative move of whole pixels, and the JSON text of a message for `sessionSendMouse`.
  static QVariantMap relativeMove(int dx, int dy);
  static QString messageText(const QVariantMap& message);

 private:
  bool on() const { return session_.relativeMouseMode->value(); }
  bool isNativeActive() const;
  void showToast(const QString& key, bool centred = false);

  QCoro::Task<> enable(int request);
  bool viewOnly() const;
  bool enableNativeRelativeMouseMode();
  void completeEnableRelativeMouseMode();
  void disableNativeRelativeMouseMode();
  void resetState();
  void performCleanupCore();
  void disableWithCleanup();
  void sendDisableMarker();

  // The core moves the system pointer to the lock centre.
  bool warpToCenter();
  QCoro::Task<> recenterMouse();
  void ensurePointerLockEngaged();
  void sendRelativeMouseMove(double dx, double dy);
  QCoro::Task<> flushPendingDelta();
  void recenterIfNearEdge();
  void onNativeMouseDelta(int dx, int dy);

  // Whether the message went out; a failure switches the mode off when `disableOnError`.
  QCoro::Task<bool> sendMouseMessage(QVariantMap message, bool bypassKeyboardPerm, bool disableOnError);

  WindowContext& window_;
  Session session_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  RelativeMouseAccumulator accumulator_;
  std::optional<QPointF> pointerLockCenterLocal_;
  std::optional<QPointF> pointerLockCenterScreen_;
  std::optional<QPointF> pointerRegionTopLeftGlobal_;
  std::optional<QPointF> lastPointerPosition_;
  bool isRecentering_ = false;
  int enableRequestId_ = 0;
  int pendingDeltaX_ = 0;
  int pendingDeltaY_ = 0;
  UiTimer flushTimer_;
  std::optional<QSizeF> imageWidgetSize_;
  std::optional<Millis> lastToggleTime_;
  // The physical key whose press left the mode: the peer never saw it go down.
  std::optional<uint32_t> exitShortcutKey_;
  bool skipNextDelta_ = false;
  bool disposed_ = false;
};

}  // namespace vantor::ui
