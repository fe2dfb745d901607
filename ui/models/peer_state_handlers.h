// The session events that write a peer's shared states (common/shared_state.h) and the
// session's view-only flag and permissions: "connection_ready", "update_privacy_mode",
// "update_block_input_state", "permission", "sync_peer_option", "fingerprint" and
// "portable_service_running". The session's event dispatcher owns one `PeerStateHandlers` per
// session and calls the entry point of each event with the event's fields; what the handlers
// need of the rest of the session comes through `PeerStateSession`, which the dispatcher's model
// implements over its (weakly held) session object. A state that is not registered (the page is
// gone) is nothing to update; the rest of a handler still runs. "on_url_scheme_received" is
// `LinkHandler::onUrlSchemeReceived` (common/uri_link.h). GUI thread.
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vantor::ui {

class WindowContext;

// Permission name to granted.
using Permissions = QMap<QString, bool>;

// What the handlers use of the session around them.
class PeerStateSession {
 public:
  virtual ~PeerStateSession() = default;
  // Tells the session model's listeners.
  virtual void notifyListeners() = 0;
  // The version in the peer's information (empty before it arrived).
  virtual QString peerVersion() const = 0;
  // False once the session object is gone; the calls below are then skipped.
  virtual bool sessionAlive() const = 0;
  // A remote desktop connection (not file transfer, camera, port forward or terminal).
  virtual bool isDefaultConnection() const = 0;
  virtual bool relativeMouseModeOn() const = 0;
  virtual void disableRelativeMouseMode() = 0;
  // The input model reads its keyboard mode again.
  virtual void reloadKeyboardMode() = 0;
  // The elevation model's running flag.
  virtual void setPortableServiceRunning(bool running) = 0;
  // Into the session's cached peer data ("secure", "direct", "streamType").
  virtual void cacheConnectionType(bool secure, bool direct, const QString& streamType) = 0;
  // A translated text as a toast of the window.
  virtual void showToast(const QString& text) = 0;
};

class PeerStateHandlers {
 public:
  // `window` holds the registry of the shared states and the bridge; `stateGlobal` is found in
  // its registry when needed. `permissions` is the session's map, written in place.
  PeerStateHandlers(WindowContext& window, QUuid sessionId, QString peerId, PeerStateSession& session,
                    std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>());
  ~PeerStateHandlers();

  bool viewOnly() const { return viewOnly_; }
  // The same map the cached peer data holds under "permissions".
  const Permissions& permissions() const { return *permissions_; }
  void setPermissions(Permissions permissions) { *permissions_ = std::move(permissions); }
  bool secure() const { return secure_; }
  bool direct() const { return direct_; }

  // "connection_ready": "secure" and "direct" are "true" or not, "stream_type" may be missing.
  void onConnectionReady(const QVariantMap& event);
  void setConnectionType(bool secure, bool direct, const QString& streamType);
  // "update_privacy_mode": reads the privacy-mode toggle and its implementation key.
  QCoro::Task<> updatePrivacyMode();
  // "update_block_input_state": "input_state" is "on" or not.
  void updateBlockInputState(const QVariantMap& event);
  // "permission": one field per permission ("true" when granted); "name" is not one.
  void updatePermission(const QVariantMap& event);
  // "sync_peer_option": "k" is "view-only" (then "v" is a boolean), "keyboard_mode" or
  // "input_source".
  void handleSyncPeerOption(const QVariantMap& event);
  // "fingerprint": its field "fingerprint", empty when missing.
  void onFingerprint(const QVariantMap& event);
  // "portable_service_running": "running" is "true" or not.
  void handlePortableServiceRunning(const QVariantMap& event);
  // Also called with the session toggle "view-only" on peer information and by the menu entry.
  // Peers older than 1.2.0 know no view-only mode: nothing changes.
  void setViewOnly(bool value);

 private:
  QPointer<WindowContext> window_;
  QUuid sessionId_;
  QString peerId_;
  PeerStateSession& session_;
  std::shared_ptr<Permissions> permissions_;
  bool viewOnly_ = false;
  bool secure_ = false;
  bool direct_ = false;
  // Gone with the handlers, so a core answer that comes later is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
