// A session's own state and the dispatch of its events by name (`FfiModel`), with the snapshot
// another window hands over when it gives a running session away (`CachedPeerData`).
// Message boxes, toasts and the peer's shared states go to the session's `MessageBoxes` and
// `PeerStateHandlers`, made when the listener starts for a peer. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/peer_info.h"
#include "ui/models/peer_state_handlers.h"

namespace vantor::ui {

class FFI;
class MessageBoxes;
class OverlayDialogManager;
class WindowContext;

// What a window knows of its session, enough for another window to go on with it. The
// permissions are the session's own map, shared.
struct CachedPeerData {
  QVariantMap updatePrivacyMode;
  QVariantMap peerInfo;  // the last "peer_info" event
  QVariantMap lastCursorId;
  std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
  bool secure = false;
  bool direct = false;
  QString streamType;

  // Nothing, logged, for text that is not such a record.
  static std::optional<CachedPeerData> fromString(const QString& text);
  // The JSON text `fromString` reads.
  QString toString() const;
};

class FfiModel : public QObject {
  Q_OBJECT
 public:
  using Dispatcher = std::function<QCoro::Task<>(QVariantMap event)>;

  FfiModel(WindowContext& window, std::weak_ptr<FFI> parent, QUuid sessionId);
  ~FfiModel() override;

  // The dispatcher of the session's events, for `sessionId` and `peerId`.
  Dispatcher startEventListener(QUuid sessionId, QString peerId);
  // Makes the dispatcher the window's receiver of global events no handler took.
  void updateEventListener(QUuid sessionId, QString peerId);

  void clear();
  void setPermissions(const QVariantMap& permissions);
  void clearPermissions();
  const Permissions& permissions() const { return *permissions_; }
  // A "keyboard" permission never sent counts as granted.
  bool keyboard() const;
  bool isPeerAndroid() const { return pi_.platform == "Android"; }
  bool isPeerWindows() const { return pi_.platform == "Windows"; }
  bool isPeerLinux() const { return pi_.platform == "Linux"; }
  bool showMyCursor() const { return showMyCursor_; }
  // Tells the listeners only of a change.
  void setShowMyCursor(bool show);
  // Connects again after a failure: the core is asked, the permissions and dialogs go, and a
  // "Connecting..." box whose cancel closes the connection stays until the session answers.
  void reconnect(QUuid sessionId, bool forceRelay);
  // Stops the boxes' timed reconnect after a restart, when there is one.
  void resetRestartReconnectState();

  QCoro::Task<> handleCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height,
                                 QByteArray colors);
  void handleCursorId(const QVariantMap& event);
  void updateLastCursorId(const QVariantMap& event);
  QCoro::Task<> handleCachedPeerData(CachedPeerData data, QString peerId);

  const CachedPeerData& cachedPeerData() const { return cachedPeerData_; }
  PeerInfo& pi() { return pi_; }
  const QUuid& sessionId() const { return sessionId_; }

  // The nudge to the core while the connected box waits for the first image.
  static constexpr Millis kWaitForImageNudge{1500};

  Observable<bool> waitForImageDialogShow{true};
  Observable<bool> waitForFirstImage{true};
  UiTimer waitForImageTimer;
  // A texture-mode notice came since the last peer information: the wait needs no nudge.
  bool textureNoticeSeen = false;
  // Runs while the toolbar shows "Taking screenshot"; the "screenshot" event stops and forgets it.
  UiTimer screenshotTimer;
  // Cancelled at the first frame; the pending display stays for the restore after it.
  UiTimer pendingMonitorRestoreTimer;
  std::optional<int> pendingMonitorRestore;
  // The display the user last opened in this tab, shown again after a reconnect.
  std::optional<int> selectedMonitor;
  // The shown displays in the peer's coordinates, as the core was last told their size.
  std::optional<QRectF> rect;
  bool touchMode = false;

  // The displays of peer information: the shown rectangle, the size calls to the core and the
  // display the user had chosen before a reconnect.
  void handleResolutions(const QString& text);
  QCoro::Task<> updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
  // After the core was told to show `display`.
  void switchToNewDisplay(int display, QUuid sessionId, const QString& peerId, bool updateCursorPos = false);
  QCoro::Task<> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
  QCoro::Task<> checkDesktopKeyboardMode();
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;
  void cancelPendingMonitorRestore();
  // The pending display, once, when it still exists.
  QCoro::Task<> applyPendingMonitorRestore();
  // Shows `display` (-1 all) in this tab; `recordSelection` remembers it for a reconnect.
  QCoro::Task<> openMonitorInTheSameTab(int display, bool recordSelection = true, bool updateCursorPos = true);

  // The session's boxes and state handlers for `peerId`, made again when the peer changes.
  MessageBoxes& messageBoxes(const QString& peerId);
  PeerStateHandlers& peerStates(const QString& peerId);

  // The event handlers; those whose models are not built yet record their call.
  void handleMsgBox(const QVariantMap& event, QUuid sessionId, const QString& peerId);
  void handleToast(const QVariantMap& event);
  void handleMultipleWindowsSession(const QVariantMap& event, QUuid sessionId, const QString& peerId);
  QCoro::Task<> handlePeerInfo(QVariantMap event, QString peerId, bool isCache);
  QCoro::Task<> handleSyncPeerInfo(QVariantMap event, QUuid sessionId, QString peerId);
  QCoro::Task<> handlePlatformAdditions(QVariantMap event);
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);
  void handleSwitchDisplay(const QVariantMap& event, QUuid sessionId, const QString& peerId);
  void updatePermission(const QVariantMap& event, const QString& peerId);
  void updateBlockInputState(const QVariantMap& event, const QString& peerId);
  void updatePrivacyMode(QUuid sessionId, const QString& peerId);
  void cancelMsgBox(const QVariantMap& event, QUuid sessionId);
  void handlePortableServiceRunning(const QVariantMap& event);
  void onUrlSchemeReceived(const QVariantMap& event);
  void setFingerprint(const QString& peerId, const QString& fingerprint);
  void handleSyncPeerOption(const QVariantMap& event, const QString& peerId);
  QCoro::Task<> handleFollowCurrentDisplay(QVariantMap event, QUuid sessionId, QString peerId);
  void handleUseTextureRender(const QVariantMap& event, QUuid sessionId);
  // The box that waits for the first image, unless one was shown already: "Cancel" closes the
  // connection; after 1.5 s still without an image (and no texture notice) the core gets an
  // empty OS password.
  void showConnectedWaitingForImage(OverlayDialogManager& dialogs, QUuid sessionId, const QString& type,
                                    const QString& title, const QString& text);
  void handlePrinterRequest(const QVariantMap& event, QUuid sessionId);
  void handleScreenshot(const QVariantMap& event, QUuid sessionId);
  // Asks the audit service for this connection's audit record; started, not awaited, first thing
  // when "peer_info" is handled.
  QCoro::Task<> queryAuditGuid(QString peerId);
  void closeConnection(const QString& id);

 signals:
  void changed();

 private:
  struct Route {
    QUuid sessionId;
    QString peerId;
  };
  // What a row of the dispatch table works on.
  struct Call {
    FfiModel& m;
    FFI& p;
    QVariantMap e;
    Route r;
  };
  struct Row {
    void (*run)(Call&) = nullptr;
    QCoro::Task<> (*wait)(Call) = nullptr;
  };
  static const std::map<QString, Row>& dispatchTable();
  static QCoro::Task<> dispatch(std::weak_ptr<FFI> session, QVariantMap event, Route route);
  // Restores the target after a reconnect, unless the peer shows it already (`peerCurrent`).
  void setPendingMonitorRestore(int peerCurrent, bool isCache);
  // One size call per shown display.
  void updateSessionWidthHeight(QUuid sessionId);
  // Relative mouse off, monitor restore cancelled, the core asked, permissions cleared.
  void reconnectCore(QUuid sessionId, bool forceRelay);
  class Host;
  struct Handlers;
  Handlers& handlers(const QString& peerId);
  // The peer of the current handlers, else the session's own.
  QString currentPeer() const;

  WindowContext& window_;
  std::weak_ptr<FFI> parent_;
  QUuid sessionId_;
  CachedPeerData cachedPeerData_;
  std::shared_ptr<Permissions> permissions_ = cachedPeerData_.permissions;
  PeerInfo pi_;
  bool showMyCursor_ = false;
  std::unique_ptr<Handlers> handlers_;
};

}  // namespace vantor::ui
