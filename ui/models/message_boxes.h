// What a session shows of the core's "msgbox", "toast" and "cancel_msgbox" events: the
// connection prompts (through `SessionPrompts`), the relay hint, the redirect to another ID,
// the generic box, toasts, and the automatic reconnects: a retryable failure reconnects after
// 1, 2, 4, ... s, a peer reported offline is retried for 30 s, and a peer that announces a
// restart is reconnected at once and again 5 s later unless the connection is ready by then.
// The session's event dispatcher owns one `MessageBoxes` per session and calls its entry
// points; what it needs of the session comes through `MessageBoxSession`, implemented by the
// dispatcher over its weakly held session object. Timers run on the window's clock. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <limits>
#include <optional>

#include "ui/common/connection_request.h"
#include "ui/consts/type_names.h"
#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class OverlayDialogManager;
class SessionPrompts;
class WindowContext;

class MessageBoxSession {
 public:
  virtual ~MessageBoxSession() = default;
  // False once the session object is gone or its page is no longer shown; nothing is shown then.
  virtual bool sessionAlive() const = 0;
  // Whether the session object was closed.
  virtual bool sessionClosed() const = 0;
  // The session's dialog manager; null without a session object.
  virtual OverlayDialogManager* dialogManager() const = 0;
  // Whether the peer's information arrived at least once.
  virtual bool peerInfoSet() const = 0;
  virtual ConnType connectionType() const = 0;
  virtual void disableRelativeMouseMode() = 0;
  // The dispatcher's reconnect: relative mouse off, monitor restore cancelled, the core asked
  // to reconnect, permissions cleared, every dialog closed and "Connecting..." shown.
  virtual void reconnect(bool forceRelay) = 0;
  // The same without touching the dialogs: relative mouse off, monitor restore cancelled, the
  // core asked to reconnect (relay not forced), permissions cleared.
  virtual void reconnectWithoutBox() = 0;
  // Closes the tab of `peerId` (the terminal window in a terminal window).
  virtual void closeConnection(const QString& peerId) = 0;
  // The box of a connection waiting for its first image, with the box's type, title and text.
  virtual void showWaitingForImage(const QString& type, const QString& title, const QString& text) = 0;
  // For a redirect in the main window: what opens a session there once the session's tab is
  // closed, so it must not refer to the session; it does nothing when the root view is no
  // longer mounted. In another window the main window is asked (its method "connect").
  virtual std::function<void(const ConnectionRequest&)> mainWindowConnector() = 0;
  virtual QCoro::Task<> connectThroughMainWindow(ConnectionRequest request) = 0;
};

class MessageBoxes : public QObject {
  Q_OBJECT
 public:
  static constexpr Millis kRestartRetry{5000};
  static constexpr Millis kPrivacyDelay{3000};
  static constexpr Millis kRedirectDelay{300};
  static constexpr Millis kToastTime{2000};
  static constexpr int kOfflineRetrySeconds = 30;
  // The longest a timer waits (its interval is an int of milliseconds): the doubled reconnect
  // delays stop growing there instead of wrapping round.
  static constexpr int kMaxReconnectDelaySeconds = std::numeric_limits<int>::max() / 1000;

  MessageBoxes(WindowContext& window, QString sessionId, QString peerId, MessageBoxSession& session,
               SessionPrompts& prompts);
  ~MessageBoxes() override;

  // "msgbox": "type", "title", "text", "link", "hasRetry" ("true" when the core allows a retry).
  void handleMsgBox(const QVariantMap& event);
  // "toast": "type" (default "info"), "text" (default empty), "dur_msec" (default 2000).
  void handleToast(const QVariantMap& event);
  // "cancel_msgbox": closes the dialog tagged session id + "-" + its "tag".
  void cancelMsgBox(const QVariantMap& event);
  // "connection_ready", a first frame, a reset of the session: the timed reconnect after a
  // restart is not needed.
  void onConnectionReady();
  // Peer information with at least one display: the delays start again.
  void onPeerInfoWithDisplays();
  // The session was closed: neither the pending reconnect of a failure box nor the one after a
  // restart may run any more.
  void onSessionCleared();

  QCoro::Task<> showMsgBox(QString type, QString title, QString text, QString link, bool hasRetry);
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  QCoro::Task<> showRelayHintDialog(QString type, QString title, QString text);
  QCoro::Task<> qvSessionRedirect(QString text);

  int reconnectDelaySeconds() const { return reconnectDelaySeconds_; }
  bool retryPending() const { return retryTimer_.active(); }
  bool restartPending() const { return restartReconnectTimer_.active(); }

 private:
  void onRestarting();
  QCoro::Task<> showPrivacyFailedDialog(QString type, QString title, QString text, QString link, bool hasRetry);
  bool noteApplies(const QString& type, const QString& title);
  QCoro::Task<> noteThenClose(QString type, QString title, QString text);
  void closeConnection();

  WindowContext& window_;
  QString sessionId_;
  QString peerId_;
  MessageBoxSession& session_;
  SessionPrompts& prompts_;
  int reconnectDelaySeconds_ = 1;
  std::optional<Millis> offlineSince_;
  UiTimer retryTimer_;
  UiTimer restartReconnectTimer_;
  QPointer<QWidget> toast_;
};

}  // namespace vantor::ui
