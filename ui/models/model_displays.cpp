// `FfiModel`'s handling of the peer information: the peer and its displays, the shown
// rectangle and the size the core is told, the current-display rules, the restore of the
// monitor chosen before a reconnect and one window per local screen.
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_session_picker.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/common/window_frames.h"
#include "ui/models/ffi.h"
#include "ui/models/message_boxes.h"
#include "ui/models/model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

namespace {

constexpr Millis kPendingMonitorRestore{1500};
constexpr char kAdditionsFailure[] = "Failed to decode platformAdditions ";

QString text(const QVariantMap& event, const char* field) { return event.value(field).toString(); }

bool withinDisplays(int index, int count) { return index >= 0 && index < count; }

// Still a display to show: -1 while there is one, or an index of the list.
bool showable(int index, int count) { return (index == -1 && count > 0) || withinDisplays(index, count); }

bool sameEdges(const QRectF& a, const QRectF& b) {
  return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() && a.bottom() == b.bottom();
}

void setCurrentDisplayState(WindowContext& window, const QString& peerId, int display) {
  if (std::shared_ptr<Observable<int>> state = CurrentDisplayState::find(window.registry(), peerId)) {
    state->set(display);
  }
}

void switchCoreDisplay(WindowContext& window, QUuid sessionId, int display) {
  if (bridge::Bridge* bridge = window.bridge()) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> switching =
        bridge->sessionSwitchDisplay(true, sessionId, QList<int32_t>{display});
  }
}

bool useAllMyDisplays(WindowContext& window, QUuid sessionId) {
  bridge::Bridge* bridge = window.bridge();
  if (!bridge) return false;
  const bridge::BridgeResult<std::optional<QString>> option =
      bridge->sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
  return option && option.value() == QString("Y");
}

// Windows of the peer open in this process, for its connection type.
uint64_t sessionsOfPeer(WindowContext& window, const QString& peerId, ConnType type) {
  bridge::Bridge* bridge = window.bridge();
  if (!bridge) return 0;
  const bridge::BridgeResult<uint64_t> count = bridge->peerGetSessionsCount(peerId, static_cast<int32_t>(type));
  return count ? count.value() : 0;
}

bool toggle(WindowContext& window, QUuid sessionId, const QString& name) {
  bridge::Bridge* bridge = window.bridge();
  if (!bridge) return false;
  const bridge::BridgeResult<bool> on = bridge->sessionGetToggleOptionSync(sessionId, name);
  return on && on.value();
}

}  // namespace

QCoro::Task<> FfiModel::handlePeerInfo(QVariantMap event, QString peerId, bool isCache) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = window_.bridge();
  if (!parent || !bridge) co_return;
  std::weak_ptr<FFI> weak = parent;
  voiceCallStatusOf(window_, sessionId_)->set(VoiceCallStatus::kNotStarted);
  QCoro::Task<> auditing = queryAuditGuid(peerId);
  QVariantMap cached = event;
  cached.remove("resolutions");
  cachedPeerData_.peerInfo = cached;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> recent = bridge->mainLoadRecentPeers();
  parent->dialogs().dismissAll();

  pi_.version = text(event, "version");
  const bridge::BridgeResult<bool> multiUi = bridge->isSupportMultiUiSession(pi_.version);
  pi_.isSupportMultiUiSession = multiUi && multiUi.value();
  pi_.username = text(event, "username");
  pi_.hostname = text(event, "hostname");
  pi_.platform = text(event, "platform");
  pi_.sasEnabled = text(event, "sas_enabled") == "true";

  const int current = text(event, "current_display").toInt();
  if (pi_.primaryDisplay == -1) pi_.primaryDisplay = current;
  const ConnType type = parent->connType();
  if (sessionsOfPeer(window_, peerId, type) <= 1) pi_.currentDisplay = current;
  setCurrentDisplayState(window_, peerId, pi_.currentDisplay);

  if (isPeerAndroid()) {
    touchMode = true;
  } else {
    const bridge::BridgeResult<QString> local = bridge->mainGetLocalOption("touch-mode");
    if (local && !local.value().isEmpty()) {
      touchMode = local.value() == "Y";
    } else {
      parent.reset();
      QCoro::Task<bridge::BridgeResult<std::optional<QString>>> asking = bridge->sessionGetOption(sessionId_, "touch-mode");
      const bridge::BridgeResult<std::optional<QString>> option = co_await asking;
      parent = weak.lock();
      if (!parent) co_return;
      touchMode = option && option.value() && !option.value()->isEmpty();
    }
  }

  if (type == ConnType::kFileTransfer) {
    parent->fileModel().onReady();
  } else if (type == ConnType::kTerminal) {
    parent->openTerminals();
  } else if (type == ConnType::kDefaultConn || type == ConnType::kViewCamera) {
    pi_.setDisplays(displaysFromJson(text(event, "displays")));
    if (pi_.currentDisplay < pi_.displaysCount()) QCoro::Task<> updating = updateCurDisplay(sessionId_);
    setPendingMonitorRestore(current, isCache);
    if (!pi_.displays.isEmpty()) {
      messageBoxes(peerId).onPeerInfoWithDisplays();
      resetRestartReconnectState();
      waitForFirstImage.set(true);
      textureNoticeSeen = false;
    }
    const QJsonObject features = QJsonDocument::fromJson(text(event, "features").toUtf8()).object();
    // The core writes the flag as 1 or 0.
    const QJsonValue privacyMode = features.value("privacy_mode");
    pi_.features.privacyMode = privacyMode.isBool() ? privacyMode.toBool() : privacyMode.toDouble() == 1;
    if (!isCache) handleResolutions(text(event, "resolutions"));
    parent->elevationModel().onPeerInfo(pi_);
  }
  if (type == ConnType::kDefaultConn) {
    peerStates(peerId).setViewOnly(toggle(window_, sessionId_, "view-only"));
    setShowMyCursor(toggle(window_, sessionId_, "show-my-cursor"));
  }
  if (type == ConnType::kDefaultConn || type == ConnType::kViewCamera) {
    const QString additions = text(event, "platform_additions");
    if (!additions.isEmpty()) {
      if (std::optional<QVariantMap> decoded = decodeJsonObject(additions, kAdditionsFailure)) pi_.platformAdditions = *decoded;
    }
  }
  pi_.isSet.set(true);
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>()) {
    state->resetLastResolutionGroupValues(peerId);
  }

  parent.reset();
  QCoro::Task<> keyboardMode = checkDesktopKeyboardMode();
  co_await keyboardMode;
  parent = weak.lock();
  if (!parent) co_return;
  QCoro::Task<> keyboardModeRead = parent->inputModel().updateKeyboardMode();
  parent.reset();
  co_await keyboardModeRead;
  if (!weak.lock()) co_return;
  emit changed();
  if (!isCache) QCoro::Task<> allDisplays = tryUseAllMyDisplaysForTheRemoteSession(peerId);
}

void FfiModel::setPendingMonitorRestore(int peerCurrent, bool isCache) {
  const int target = selectedMonitor.value_or(pi_.currentDisplay);
  std::optional<int> pending;
  if (!isCache && target != peerCurrent && !useAllMyDisplays(window_, sessionId_) &&
      showable(target, pi_.displaysCount())) {
    pending = target;
  }
  pendingMonitorRestore = pending;
  pendingMonitorRestoreTimer.stop();
  if (!pending) return;
  pendingMonitorRestoreTimer = window_.clock().startTimer(kPendingMonitorRestore, false, [weak = parent_] {
    if (std::shared_ptr<FFI> parent = weak.lock()) QCoro::Task<> restoring = parent->ffiModel().applyPendingMonitorRestore();
  });
}

void FfiModel::cancelPendingMonitorRestore() {
  pendingMonitorRestoreTimer.stop();
  pendingMonitorRestore.reset();
}

QCoro::Task<> FfiModel::applyPendingMonitorRestore() {
  const std::optional<int> pending = pendingMonitorRestore;
  cancelPendingMonitorRestore();
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!pending || !parent || parent->closed() || !showable(*pending, pi_.displaysCount())) co_return;
  parent.reset();
  QCoro::Task<> opening = openMonitorInTheSameTab(*pending, false, false);
  co_await opening;
}

QCoro::Task<> FfiModel::openMonitorInTheSameTab(int display, bool recordSelection, bool updateCursorPos) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = window_.bridge();
  if (!parent || !bridge) co_return;
  std::weak_ptr<FFI> weak = parent;
  MonitorSession session;
  session.id = sessionId_;
  session.peerId = parent->id();
  session.currentDisplay = pi_.currentDisplay;
  session.displayCount = pi_.displaysCount();
  session.recordSelection = [weak](int index) {
    if (std::shared_ptr<FFI> p = weak.lock()) {
      p->ffiModel().selectedMonitor = index;
      p->ffiModel().cancelPendingMonitorRestore();
    }
  };
  session.dropImage = [weak] {
    if (std::shared_ptr<FFI> p = weak.lock()) p->imageModel().disposeImage();
  };
  session.switchToNewDisplay = [weak](int index, bool updateCursor) {
    if (std::shared_ptr<FFI> p = weak.lock()) p->ffiModel().switchToNewDisplay(index, p->sessionId(), p->id(), updateCursor);
  };
  parent.reset();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> switching =
      vantor::ui::openMonitorInTheSameTab(*bridge, display, std::move(session), updateCursorPos, recordSelection);
  const bridge::BridgeResult<bridge::Unit> switched = co_await switching;
  if (!switched) qDebug().noquote() << "switch display failed: " + switched.error().message;
}

void FfiModel::switchToNewDisplay(int display, QUuid sessionId, const QString& peerId, bool updateCursorPos) {
  pi_.currentDisplay = display;
  QCoro::Task<> updating = updateCurDisplay(sessionId, updateCursorPos);
  setCurrentDisplayState(window_, peerId, display);
}

// Nothing here waits: two overlapping calls each compare against `rect` as they find it.
QCoro::Task<> FfiModel::updateCurDisplay(QUuid sessionId, bool updateCursorPos) {
  const std::optional<QRectF> shown = displaysRect(pi_);
  if (!shown || (rect && sameEdges(*rect, *shown))) co_return;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (parent && (!rect || rect->left() != shown->left() || rect->top() != shown->top())) {
    parent->cursorModel().updateDisplayOrigin(shown->left(), shown->top(), updateCursorPos);
  }
  rect = shown;
  if (parent) QCoro::Task<> styling = parent->canvasModel().updateViewStyle(updateCursorPos);
  updateSessionWidthHeight(sessionId);
  // A held pointer is re-centred on the image area of the new display.
  if (parent && parent->inputModel().relativeMouseMode->value()) parent->inputModel().updatePointerLockCenter();
}

void FfiModel::updateSessionWidthHeight(QUuid sessionId) {
  if (!rect) return;
  if (rect->width() <= 0 || rect->height() <= 0) {
    qDebug().noquote() << "invalid display size (" + QString::number(rect->width(), 'f', 1) + "," +
                              QString::number(rect->height(), 'f', 1) + ")";
    return;
  }
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) return;
  const QList<Display> shown = pi_.getCurDisplays();
  auto tell = [&](int display, const Display& d) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> telling = bridge->sessionSetSize(
        sessionId, static_cast<uint64_t>(display), static_cast<uint64_t>(std::max(d.width, 0)),
        static_cast<uint64_t>(std::max(d.height, 0)));
  };
  if (shown.size() == 1) {
    tell(pi_.currentDisplay == -1 ? 0 : pi_.currentDisplay, shown.first());
    return;
  }
  for (qsizetype i = 0; i < shown.size(); ++i) tell(static_cast<int>(i), shown[i]);
}

void FfiModel::handleResolutions(const QString& resolutions) {
  if (std::optional<QList<Resolution>> parsed = parseResolutions(resolutions)) pi_.resolutions = *parsed;
}

QCoro::Task<> FfiModel::handleSyncPeerInfo(QVariantMap event, QUuid sessionId, QString peerId) {
  if (event.contains("displays")) {
    const QString displays = text(event, "displays");
    cachedPeerData_.peerInfo.insert("displays", displays);
    pi_.setDisplays(displaysFromJson(displays));
    const int count = pi_.displaysCount();
    MsgBoxRequest box;
    box.sessionId = sessionId.toString(QUuid::WithoutBraces);
    box.title = "Prompt";
    // All displays shown (-1) still shows something only while one is left.
    if (showable(pi_.currentDisplay, count)) {
      QCoro::Task<> updating = updateCurDisplay(sessionId);
    } else if (count > 0) {
      box.type = "custom-nook-nocancel-hasclose-info";
      box.text = "display_is_plugged_out_msg";
      const int primary = pi_.primaryDisplay;
      const int next = primary != -1 && primary < count ? primary : 0;
      switchCoreDisplay(window_, sessionId, next);
      if (pi_.isSupportMultiUiSession) switchToNewDisplay(next, sessionId, peerId);
    } else {
      box.type = "nocancel-error";
      box.text = "No Displays";
    }
    if (std::shared_ptr<FFI> parent = box.type.isEmpty() ? nullptr : parent_.lock()) {
      box.closeConnection = [weak = parent_, peerId] {
        if (std::shared_ptr<FFI> p = weak.lock()) p->ffiModel().closeConnection(peerId);
      };
      msgBox(window_, parent->dialogManager(), std::move(box));
    }
  }
  if (std::shared_ptr<FFI> parent = parent_.lock()) {
    QCoro::Task<> scrolling = parent->canvasModel().tryUpdateScrollStyle(Millis(300), std::nullopt);
  }
  emit changed();
  co_return;
}

QCoro::Task<> FfiModel::handlePlatformAdditions(QVariantMap event) {
  if (!event.contains("platform_additions")) co_return;
  const QString additions = text(event, "platform_additions");
  const QStringList virtualDisplays = {"lumeo_virtual_displays", "amyuni_virtual_displays"};
  if (additions.isEmpty()) {
    for (const QString& key : virtualDisplays) pi_.platformAdditions.remove(key);
  } else if (std::optional<QVariantMap> decoded = decodeJsonObject(additions, kAdditionsFailure)) {
    pi_.platformAdditions.insert(*decoded);
    for (const QString& key : virtualDisplays) {
      if (!decoded->contains(key)) pi_.platformAdditions.remove(key);
    }
  }
  cachedPeerData_.peerInfo.insert(
      "platform_additions",
      QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(pi_.platformAdditions)).toJson(QJsonDocument::Compact)));
  co_return;
}

void FfiModel::handleSwitchDisplay(const QVariantMap& event, QUuid sessionId, const QString& peerId) {
  // The index comes from the peer: one the display list does not hold (or no number at all)
  // changes nothing, not even the shown display, which would then point past the list.
  bool parsed = false;
  const int display = text(event, "display").toInt(&parsed);
  if (!parsed || !withinDisplays(display, static_cast<int>(pi_.displays.size()))) return;
  std::shared_ptr<FFI> parent = parent_.lock();
  const bool multiUi = pi_.isSupportMultiUiSession;
  if (pi_.currentDisplay != -1) {
    const ConnType type = parent ? parent->connType() : ConnType::kDefaultConn;
    if (display != pi_.currentDisplay && sessionsOfPeer(window_, peerId, type) > 1) return;
    if (!multiUi) pi_.currentDisplay = display;
  }
  pi_.displays[display] = displayFromSwitchEvent(event, pi_.scaleOfDisplay(display));
  const bool shown = !multiUi || display == pi_.currentDisplay;
  if (shown) QCoro::Task<> updating = updateCurDisplay(sessionId);
  if (!multiUi) setCurrentDisplayState(window_, peerId, display);
  if (shown) handleResolutions(text(event, "resolutions"));
  emit changed();
}

QCoro::Task<> FfiModel::handleFollowCurrentDisplay(QVariantMap event, QUuid sessionId, QString peerId) {
  if (!event.contains("display_idx")) {
    emit changed();
    co_return;
  }
  if (pi_.currentDisplay == -1) co_return;
  // The peer names the display to follow; one it does not have is not followed.
  bool parsed = false;
  const int display = text(event, "display_idx").toInt(&parsed);
  if (!parsed || !withinDisplays(display, pi_.displaysCount())) co_return;
  pi_.currentDisplay = display;
  setCurrentDisplayState(window_, peerId, pi_.currentDisplay);
  switchCoreDisplay(window_, sessionId, pi_.currentDisplay);
  emit changed();
}

void FfiModel::handleMultipleWindowsSession(const QVariantMap& event, QUuid sessionId, const QString& peerId) {
  if (std::shared_ptr<FFI> parent = parent_.lock()) {
    showWindowsSessionsDialog(window_, parent->dialogManager(), sessionId, peerId,
                              event.value("windows_sessions").toString());
  }
}

QCoro::Task<> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge || !useAllMyDisplays(window_, sessionId_) || !pi_.isSupportMultiUiSession || pi_.displaysCount() <= 1) {
    co_return;
  }
  std::weak_ptr<FFI> weak = parent_;
  QCoro::Task<QList<ScreenRect>> listing = getScreenRectList(*bridge, false, nullptr);
  const QList<ScreenRect> screens = co_await listing;
  std::shared_ptr<FFI> parent = weak.lock();
  if (!parent || screens.size() <= 1) co_return;
  FfiModel& model = parent->ffiModel();
  switchCoreDisplay(model.window_, model.sessionId_, 0);
  model.pi_.currentDisplay = 0;
  setCurrentDisplayState(model.window_, peerId, 0);
  if (std::shared_ptr<WindowFrames> frames = model.window_.registry().find<WindowFrames>())
    frames->tryMoveToScreenAndSetFullscreen(screens.first());
  MultiWindowHost* host = model.window_.windowHost();
  if (!host) co_return;
  DesktopMultiWindow windows(*host, model.window_.id());
  const int windowType = static_cast<int>(model.window_.launch().windowType);
  const int n = std::min(model.pi_.displaysCount(), static_cast<int>(screens.size()));
  for (int i = 1; i < n; ++i) {
    openMonitorInNewTabOrWindow(windows, model.window_.id(), windowType, i, peerId, model.pi_.displaysCount(), screens[i]);
  }
}

QCoro::Task<> FfiModel::checkDesktopKeyboardMode() {
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) co_return;
  auto firstSupported = [this, bridge](const QStringList& modes) -> QString {
    for (const QString& mode : modes) {
      const bridge::BridgeResult<bool> supported = bridge->sessionIsKeyboardModeSupported(sessionId_, mode);
      if (supported && supported.value()) return mode;
    }
    return {};
  };
  std::weak_ptr<FFI> weak = parent_;
  if (isInputSourceUi(window_)) {
    const QString mode = firstSupported({"map", "legacy"});
    if (mode.isEmpty()) co_return;
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> setting = bridge->sessionSetKeyboardMode(sessionId_, mode);
    co_await setting;
    co_return;
  }
  QCoro::Task<bridge::BridgeResult<std::optional<QString>>> reading = bridge->sessionGetKeyboardMode(sessionId_);
  const bridge::BridgeResult<std::optional<QString>> current = co_await reading;
  if (!weak.lock()) co_return;
  if (current && current.value()) {
    const bridge::BridgeResult<bool> supported = bridge->sessionIsKeyboardModeSupported(sessionId_, *current.value());
    if (supported && supported.value()) co_return;
  }
  const QString mode = firstSupported({"map", "translate", "legacy"});
  if (!mode.isEmpty()) QCoro::Task<bridge::BridgeResult<bridge::Unit>> setting = bridge->sessionSetKeyboardMode(sessionId_, mode);
}

bool FfiModel::isOriginalResolution() const {
  const std::optional<Display> d = pi_.tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

bool FfiModel::isOriginalResolutionSet() const {
  const std::optional<Display> d = pi_.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  const std::optional<Display> d = pi_.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

}  // namespace vantor::ui
