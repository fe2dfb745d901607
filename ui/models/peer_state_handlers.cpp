#include "ui/models/peer_state_handlers.h"

#include <QStringList>
#include <QtDebug>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

namespace vantor::ui {

namespace {

bool isTrue(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  return value.toString() == "true";
}

QString permissionsText(const QMap<QString, bool>& permissions) {
  QStringList entries;
  for (auto it = permissions.constBegin(); it != permissions.constEnd(); ++it) {
    entries << it.key() + ": " + (it.value() ? "true" : "false");
  }
  return "{" + entries.join(", ") + "}";
}

}  // namespace

PeerStateHandlers::PeerStateHandlers(WindowContext& window, QUuid sessionId, QString peerId,
                                     PeerStateSession& session, std::shared_ptr<Permissions> permissions)
    : window_(&window),
      sessionId_(sessionId),
      peerId_(std::move(peerId)),
      session_(session),
      permissions_(std::move(permissions)) {}

PeerStateHandlers::~PeerStateHandlers() = default;

void PeerStateHandlers::onConnectionReady(const QVariantMap& event) {
  setConnectionType(event.value("secure").toString() == "true", event.value("direct").toString() == "true",
                    event.value("stream_type").toString());
}

void PeerStateHandlers::setConnectionType(bool secure, bool direct, const QString& streamType) {
  session_.cacheConnectionType(secure, direct, streamType);
  secure_ = secure;
  direct_ = direct;
  if (!window_) return;
  if (std::shared_ptr<ConnectionType> type = ConnectionTypeState::find(window_->registry(), peerId_)) {
    type->setSecure(secure);
    type->setDirect(direct);
    type->setStreamType(streamType);
  }
}

QCoro::Task<> PeerStateHandlers::updatePrivacyMode() {
  session_.notifyListeners();
  if (!window_ || !window_->bridge()) co_return;
  bridge::Bridge* core = window_->bridge();
  std::weak_ptr<bool> alive = alive_;
  bridge::BridgeResult<bool> on = core->sessionGetToggleOptionSync(sessionId_, "privacy-mode");
  if (!on) {
    qDebug().noquote() << "privacy-mode toggle failed: " + on.error().message;
    co_return;
  }
  QString key;
  if (on.value()) {
    QCoro::Task<bridge::BridgeResult<std::optional<QString>>> asked =
        core->sessionGetOption(sessionId_, "privacy-mode-impl-key");
    bridge::BridgeResult<std::optional<QString>> impl = co_await asked;
    if (alive.expired() || !window_) co_return;
    if (!impl) {
      qDebug().noquote() << "privacy-mode-impl-key failed: " + impl.error().message;
      co_return;
    }
    key = impl.value().value_or("privacy_mode_impl_mag");
  }
  if (std::shared_ptr<Observable<QString>> state = PrivacyModeState::find(window_->registry(), peerId_)) {
    state->set(key);
  }
}

void PeerStateHandlers::updateBlockInputState(const QVariantMap& event) {
  session_.notifyListeners();
  if (!window_) return;
  if (std::shared_ptr<Observable<bool>> state = BlockInputState::find(window_->registry(), peerId_)) {
    state->set(event.value("input_state").toString() == "on");
  }
}

void PeerStateHandlers::updatePermission(const QVariantMap& event) {
  const auto keyboardBefore = permissions_->constFind("keyboard");
  const bool wasRevoked = keyboardBefore != permissions_->constEnd() && !*keyboardBefore;
  for (auto it = event.constBegin(); it != event.constEnd(); ++it) {
    if (it.key() == "name" || it.key().isEmpty()) continue;
    (*permissions_)[it.key()] = it.value().toString() == "true";
  }
  const bool revoked = !permissions_->value("keyboard", true);
  if (window_ && session_.sessionAlive() && session_.isDefaultConnection()) {
    if (std::shared_ptr<Observable<bool>> state = KeyboardEnabledState::find(window_->registry(), peerId_)) {
      state->set(!revoked);
    }
  }
  if (!wasRevoked && revoked && session_.sessionAlive() && session_.relativeMouseModeOn()) {
    session_.disableRelativeMouseMode();
    session_.showToast(window_ ? translated(*window_, "rel-mouse-permission-lost-tip")
                               : QString("rel-mouse-permission-lost-tip"));
  }
  qDebug().noquote() << "updatePermission: " + permissionsText(*permissions_);
  session_.notifyListeners();
}

void PeerStateHandlers::handleSyncPeerOption(const QVariantMap& event) {
  const QString key = event.value("k").toString();
  if (key == "view-only") {
    setViewOnly(isTrue(event.value("v")));
  } else if (key == "keyboard_mode") {
    if (session_.sessionAlive()) session_.reloadKeyboardMode();
  } else if (key == "input_source") {
    if (!window_) return;
    if (std::shared_ptr<StateGlobal> state = window_->registry().find<StateGlobal>()) state->getInputSource(true);
  }
}

void PeerStateHandlers::onFingerprint(const QVariantMap& event) {
  if (!window_) return;
  if (std::shared_ptr<Observable<QString>> state = FingerprintState::find(window_->registry(), peerId_)) {
    state->set(event.value("fingerprint").toString());
  }
}

void PeerStateHandlers::handlePortableServiceRunning(const QVariantMap& event) {
  if (session_.sessionAlive()) session_.setPortableServiceRunning(event.value("running").toString() == "true");
}

void PeerStateHandlers::setViewOnly(bool value) {
  if (!window_) return;
  bridge::BridgeResult<int64_t> order = versionCmp(*window_, session_.peerVersion(), "1.2.0");
  if (order && order.value() < 0) return;
  if (std::shared_ptr<Observable<bool>> state = ShowRemoteCursorState::find(window_->registry(), peerId_)) {
    if (value) {
      state->set(true);
    } else if (bridge::Bridge* core = window_->bridge()) {
      bridge::BridgeResult<bool> shown = core->sessionGetToggleOptionSync(sessionId_, "show-remote-cursor");
      if (shown) state->set(shown.value());
    }
  }
  if (value == viewOnly_) return;
  viewOnly_ = value;
  // A view-only session sends no input: relative mouse mode gives the pointer back.
  if (value && session_.sessionAlive() && session_.relativeMouseModeOn()) session_.disableRelativeMouseMode();
  session_.notifyListeners();
}

}  // namespace vantor::ui
