/*
 * Turns the core's event maps into dialogs, session calls and toasts. handleMsgBox tests the type
 * first, then the text, then the title, and what no branch claims falls to showMsgBox, which shows
 * the generic box and arms the retry timer. The reconnect delay and the start of the offline run
 * live between events, so a row of failures backs off until a box without retry or fresh peer
 * information resets them. Coroutines that wait for a prompt, the clock or the main window
 * afterwards check a QPointer to the object or use only copies, since it may be gone by then.
 */
#include "ui/models/message_boxes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>

#include "ui/common/session_prompts.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// A missing key gives an empty string, so the handlers treat absent and empty alike. A boolean
// true also reads as "true", which is what "hasRetry" is compared with.
QString field(const QVariantMap& event, const char* name) { return event.value(name).toString(); }

}  // namespace

MessageBoxes::MessageBoxes(WindowContext& window, QString sessionId, QString peerId, MessageBoxSession& session,
                           SessionPrompts& prompts)
    : window_(window), sessionId_(std::move(sessionId)), peerId_(std::move(peerId)), session_(session),
      prompts_(prompts) {}

MessageBoxes::~MessageBoxes() = default;

void MessageBoxes::handleMsgBox(const QVariantMap& event) {
  if (!session_.sessionAlive()) return;
  const QString type = field(event, "type");
  const QString title = field(event, "title");
  const QString text = field(event, "text");
  const QString link = field(event, "link");
  const bool retryAllowed = field(event, "hasRetry") == "true";
  if (type == "qv-session-redirect") {
    // The coroutine starts at once and runs on after this local task is destroyed, which is why
    // the coroutines here take their strings by value.
    QCoro::Task<> redirecting = qvSessionRedirect(text);
    return;
  }
  // Done before the dialog manager is looked up, so the mouse is released even when no box can be
  // shown.
  if (title == "Connection Error" || type == "restarting" || type.contains("error"))
    session_.disableRelativeMouseMode();
  OverlayDialogManager* dialogs = session_.dialogManager();
  if (!dialogs) return;
  if (type == "re-input-password") {
    prompts_.wrongPasswordDialog(sessionId_, *dialogs, type, title, text);
  } else if (type == "input-2fa") {
    prompts_.enter2FaDialog(sessionId_, *dialogs);
  } else if (type == "input-password") {
    prompts_.enterPasswordDialog(sessionId_, *dialogs);
  } else if (type == "terminal-admin-login" || type == "terminal-admin-login-request-approval") {
    prompts_.enterUserLoginDialog(sessionId_, *dialogs, type == "terminal-admin-login-request-approval");
  } else if (type == "terminal-admin-login-password") {
    prompts_.enterUserLoginAndPasswordDialog(sessionId_, *dialogs);
  } else if (type == "restarting") {
    onRestarting();
  } else if (type == "restarting-show") {
    // Without this stop the wait begun by "restarting" would end in a second reconnect.
    restartReconnectTimer_.stop();
    session_.reconnect(false);
  } else if (type == "wait-remote-accept-nook") {
    prompts_.showWaitAcceptDialog(type, title, text, *dialogs);
  } else if (type == "on-uac" || type == "on-foreground-elevated") {
    prompts_.showOnBlockDialog(sessionId_, type, title, text, *dialogs);
  } else if (type == "wait-uac") {
    prompts_.showWaitUacDialog(sessionId_, *dialogs, type);
  } else if (type == "elevation-error") {
    prompts_.showElevationError(sessionId_, type, title, text, *dialogs);
  } else if (type == "relay-hint" || type == "relay-hint2") {
    QCoro::Task<> showing = showRelayHintDialog(type, title, text);
  } else if (text == "Connected, waiting for image...") {
    session_.showWaitingForImage(type, title, text);
  } else if (title == "Privacy mode") {
    QCoro::Task<> showing = showPrivacyFailedDialog(type, title, text, link, retryAllowed);
  } else {
    // The offline check runs only when the core allows no retry itself, so a box with "hasRetry"
    // does not start the 30 s run.
    const bool hasRetry = retryAllowed || shouldAutoRetryOnOffline(type, title, text);
    QCoro::Task<> showing = showMsgBox(type, title, text, link, hasRetry);
  }
}

void MessageBoxes::onRestarting() {
  // A running timer means this restart is already being waited for: a repeated message neither
  // reconnects again nor extends the 5 s.
  if (restartReconnectTimer_.active()) return;
  session_.reconnectWithoutBox();
  restartReconnectTimer_ = window_.clock().startTimer(kRestartRetry, false, [this] {
    // The closed session is not brought back.
    if (session_.sessionAlive() && !session_.sessionClosed()) session_.reconnect(false);
  });
}

void MessageBoxes::onConnectionReady() { restartReconnectTimer_.stop(); }

void MessageBoxes::onSessionCleared() {
  retryTimer_.stop();
  restartReconnectTimer_.stop();
}

// Forgetting the offline run as well gives the next offline report a full 30 s of its own.
void MessageBoxes::onPeerInfoWithDisplays() {
  reconnectDelaySeconds_ = 1;
  offlineSince_.reset();
  restartReconnectTimer_.stop();
}

// The session is checked first, so the prompts are not asked about one that is gone.
bool MessageBoxes::noteApplies(const QString& type, const QString& title) {
  if (title != "Connection Error" && type != "restarting") return false;
  return session_.sessionAlive() && prompts_.allowAskForNoteAtEndOfConnection(sessionId_, false);
}

// The prompt's answer is dropped, so the tab closes whatever it was; showRelayHintDialog does read
// it.
QCoro::Task<> MessageBoxes::noteThenClose(QString type, QString title, QString text) {
  QPointer<MessageBoxes> self(this);
  QCoro::Task<bool> asking = prompts_.showConnEndAuditDialogCloseCanceled(sessionId_, type, title, text);
  co_await asking;
  if (self) self->closeConnection();
}

void MessageBoxes::closeConnection() { session_.closeConnection(peerId_); }

// When a note applies and no retry is allowed, the note prompt takes the place of the box.
// Otherwise the box is shown, and with a note its OK leads to the prompt. Both ways then go on to
// the timer code at the end.
QCoro::Task<> MessageBoxes::showMsgBox(QString type, QString title, QString text, QString link, bool hasRetry) {
  QPointer<MessageBoxes> self(this);
  const bool note = noteApplies(type, title);
  if (note && !hasRetry) {
    QCoro::Task<> closing = noteThenClose(type, title, text);
    co_await closing;
    // Closing the connection may have ended this object, and the members below must not be touched
    // then.
    if (!self) co_return;
  } else {
    OverlayDialogManager* dialogs = session_.dialogManager();
    if (!dialogs) co_return;
    MsgBoxRequest request;
    request.sessionId = sessionId_;
    request.type = type;
    request.title = title;
    request.text = text;
    request.link = link;
    if (hasRetry) {
      request.reconnect = [self](bool forceRelay) {
        if (self) self->session_.reconnect(forceRelay);
      };
      // Taken before the delay is doubled, so the count-down on the button equals the wait of the
      // timer armed below. The timer does the reconnecting; the button only shows the time.
      request.reconnectTimeout = reconnectDelaySeconds_;
    }
    if (note && hasRetry) {
      request.onSubmit = [self, type, title, text] {
        if (!self) return;
        // Stopped first, or the session could reconnect while the user is still writing the note.
        self->retryTimer_.stop();
        QCoro::Task<> closing = self->noteThenClose(type, title, text);
      };
    }
    request.closeConnection = [self] {
      if (self) self->closeConnection();
    };
    request.portForwardWindow = window_.launch().windowType == WindowType::kPortForward;
    msgBox(window_, *dialogs, std::move(request));
  }
  // A new box replaces the pending reconnect, so at most one is ever waiting.
  retryTimer_.stop();
  if (!hasRetry) {
    reconnectDelaySeconds_ = 1;
    offlineSince_.reset();
    co_return;
  }
  retryTimer_ = window_.clock().startTimer(Millis(reconnectDelaySeconds_ * 1000), false, [this] {
    if (session_.sessionAlive()) session_.reconnect(false);
  });
  // Halving the limit before doubling keeps the product in range: 1, 2, 4 and so on up to 2097152,
  // then 2147482, where it stays. In milliseconds that still fits an int.
  reconnectDelaySeconds_ = std::min(reconnectDelaySeconds_, kMaxReconnectDelaySeconds / 2) * 2;
}

// Not a pure test: the first matching report stores its time and starts the run. Later ones
// compare whole seconds, so 29.9 s counts as 29 and still retries, while 30.0 s does not. The box
// then shown without retry clears the time, and the next report starts a new run.
bool MessageBoxes::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text) {
  if (type != "error" || title != "Connection Error" || text != "Remote desktop is offline" || !session_.peerInfoSet())
    return false;
  const Millis now = window_.clock().now();
  if (!offlineSince_) {
    offlineSince_ = now;
    return true;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *offlineSince_);
  return elapsed.count() < kOfflineRetrySeconds;
}

QCoro::Task<> MessageBoxes::showPrivacyFailedDialog(QString type, QString title, QString text, QString link,
                                                    bool hasRetry) {
  QPointer<MessageBoxes> self(this);
  QCoro::Task<> waiting = window_.clock().sleep(kPrivacyDelay);
  co_await waiting;
  // The session may have gone during the delay, so it is checked again here.
  if (!self || !self->session_.sessionAlive()) co_return;
  QCoro::Task<> showing = self->showMsgBox(type, title, text, link, hasRetry);
  co_await showing;
}

QCoro::Task<> MessageBoxes::showRelayHintDialog(QString type, QString title, QString text) {
  QPointer<MessageBoxes> self(this);
  QString message = translated(window_, text);
  // The error numbers are looked for in the untranslated text, so the display language has no
  // influence.
  if (!text.contains("10054") && !text.contains("104")) message += "\n\n" + translated(window_, "relay_hint_tip");
  const bool askNote = session_.sessionAlive() && prompts_.allowAskForNoteAtEndOfConnection(sessionId_, false) &&
                       session_.peerInfoSet();
  if (askNote) {
    QCoro::Task<bool> asking = prompts_.showConnEndAuditDialogCloseCanceled(sessionId_, type, title, message);
    const bool cancelled = co_await asking;
    // A cancelled prompt leaves the session open, and the hint itself is not shown in either case.
    if (self && !cancelled) self->closeConnection();
    co_return;
  }
  OverlayDialogManager* dialogs = session_.dialogManager();
  if (!dialogs) co_return;
  DialogOptions options;
  // The same form as in cancelMsgBox, so the core can close the hint by its type.
  options.tag = sessionId_ + "-" + type;
  const QString tag = options.tag;
  // The builder and button callbacks may run after this coroutine has ended, hence the copies and
  // guarded pointers.
  QPointer<OverlayDialogManager> manager(dialogs);
  WindowContext* window = &window_;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs->show(
      [self, manager, window, tag, type, title, message](DialogHandle handle) -> QWidget* {
        auto close = [self, manager, tag] {
          if (self) self->closeConnection();
          if (manager) manager->dismissByTag(tag);
        };
        // Does not dismiss the hint itself: the session's reconnect closes every dialog.
        auto reconnect = [self](bool forceRelay) {
          if (self) self->session_.reconnect(forceRelay);
        };
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        QPushButton* closeButton = dialogButton(*window, "Close", close, outlined);
        closeButton->setObjectName("Close");
        DialogButtonOptions relayStyle = outlined;
        // The relay button stands out and comes last for "relay-hint2"; otherwise it is outlined
        // like "Close" and "Retry" is last.
        if (type == "relay-hint2") relayStyle = {false, {}, "background: #2e7d32; color: white;"};
        QPushButton* relay = dialogButton(*window, "Connect via relay", [reconnect] { reconnect(true); }, relayStyle);
        relay->setObjectName("Connect via relay");
        QPushButton* retry = dialogButton(*window, "Retry", [reconnect] { reconnect(false); });
        retry->setObjectName("Retry");
        CustomAlertDialog::Options alert;
        alert.content = msgboxContentShown(type, translated(*window, title), message);
        alert.actions = type == "relay-hint2" ? std::vector<QPushButton*>{closeButton, retry, relay}
                                              : std::vector<QPushButton*>{closeButton, relay, retry};
        alert.onCancel = close;
        alert.contentBoxWidth = 500;
        auto* box = new CustomAlertDialog(alert, handle.parent);
        box->setMaximumWidth(500);
        return box;
      },
      options);
}

QCoro::Task<> MessageBoxes::qvSessionRedirect(QString text) {
  const QJsonObject redirect = QJsonDocument::fromJson(text.toUtf8()).object();
  // Text that is not a JSON object yields an empty id, which the pattern refuses. Going through a
  // variant also accepts an id given as a number.
  const QString id = redirect.value("id").toVariant().toString();
  static const QRegularExpression kRedirectId("^[0-9]{6,16}$");
  if (!kRedirectId.match(id).hasMatch()) co_return;
  const ConnType type = session_.sessionAlive() ? session_.connectionType() : ConnType::kDefaultConn;
  const QString peerId = peerId_;
  // These two kinds are not redirected: the user is told so, or the tab is closed when there is no
  // dialog manager to tell it with.
  if (type == ConnType::kPortForward || type == ConnType::kRdp) {
    OverlayDialogManager* dialogs = session_.sessionAlive() ? session_.dialogManager() : nullptr;
    if (dialogs)
      prompts_.qvShowSessionRedirectUnsupported(*dialogs, id, peerId);
    else
      session_.closeConnection(peerId);
    co_return;
  }
  ConnectionRequest request;
  request.id = id;
  request.isFileTransfer = type == ConnType::kFileTransfer;
  request.isViewCamera = type == ConnType::kViewCamera;
  request.isTerminal = type == ConnType::kTerminal;
  request.isSharedPassword = false;
  if (window_.launch().windowType == WindowType::kMain) {
    // Closing the tab may end this object; only the copies below are used after it.
    std::function<void(const ConnectionRequest&)> open = session_.mainWindowConnector();
    UiClock& clock = window_.clock();
    session_.closeConnection(peerId);
    QCoro::Task<> waiting = clock.sleep(kRedirectDelay);
    co_await waiting;
    if (open) open(request);
    co_return;
  }
  // The order is the reverse of the main window's: the request goes out first, because closing may
  // end this object.
  QPointer<MessageBoxes> self(this);
  QCoro::Task<> asking = session_.connectThroughMainWindow(request);
  co_await asking;
  if (self) self->session_.closeConnection(peerId);
}

void MessageBoxes::handleToast(const QVariantMap& event) {
  const QString type = event.contains("type") ? field(event, "type") : QString("info");
  const QString text = field(event, "text");
  bool isNumber = false;
  // A missing or non-numeric value leaves isNumber false and selects the default time.
  const int duration = event.value("dur_msec").toInt(&isNumber);
  ToastOptions options;
  options.duration = isNumber ? Millis(duration) : kToastTime;
  options.closeOnClick = true;
  options.loading = text.isEmpty();
  options.error = type.contains("error");
  // The old toast may have ended by itself; the QPointer is null then.
  if (toast_) toast_->deleteLater();
  toast_ = showToast(window_, text.isEmpty() ? text : translated(window_, text), options);
}

void MessageBoxes::cancelMsgBox(const QVariantMap& event) {
  if (!session_.sessionAlive()) return;
  OverlayDialogManager* dialogs = session_.dialogManager();
  if (dialogs) dialogs->dismissByTag(sessionId_ + "-" + field(event, "tag"));
}

}  // namespace vantor::ui
