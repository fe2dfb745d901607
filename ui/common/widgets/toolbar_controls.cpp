#include "ui/common/widgets/toolbar_controls.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

#include "ui/common/options.h"
#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/common/window_helpers.h"
#include "ui/models/ffi.h"

#ifndef VANTOR_WAYLAND_KEYBOARD_HELP_URL
#define VANTOR_WAYLAND_KEYBOARD_HELP_URL ""
#endif

namespace vantor::ui {
namespace {

constexpr char kWaylandConsentOption[] = "allow-wayland-keyboard";
constexpr Millis kScreenshotPending{30'000};

// One per process: this build runs one window engine per process for a session's window.
QSet<QString>& suppressedConnections() {
  static QSet<QString> keys;
  return keys;
}
// Set while the click on the OS-password entry belongs to its edit icon. One per window: the
// windows of the process share no press.
struct OsPasswordEditIconPress {
  bool pressed = false;
};
std::shared_ptr<OsPasswordEditIconPress> osPasswordEditIconPress(WindowContext& window) {
  return window.registry().findOrPut<OsPasswordEditIconPress>(
      [] { return std::make_shared<OsPasswordEditIconPress>(); });
}
// The OS-password dialog's close, whichever way it closes.
std::function<void()> releaseOsPasswordEditIcon(WindowContext& window) {
  return [press = osPasswordEditIconPress(window)] { press->pressed = false; };
}

QString tr(WindowContext& window, const QString& key) { return translated(window, key); }

QString connectionKeyOf(const FFI& ffi) { return ffi.sessionId().toString(QUuid::WithoutBraces); }

bool versionAtLeast(WindowContext& window, const QString& version, const QString& least) {
  if (version.isEmpty()) return false;
  const BridgeResult<int64_t> order = versionCmp(window, version, least);
  return order && order.value() >= 0;
}

bool persistedWaylandConsent(WindowContext& window, const QString& peerId) {
  const BridgeResult<bool> on = mainGetPeerBoolOptionSync(window, peerId);
  return on && on.value();
}

// The page registers the peer's shared states; `init` would reset one that is there.
template <class State>
std::shared_ptr<typename State::Value> peerState(WindowContext& window, const QString& peerId) {
  if (auto found = State::find(window.registry(), peerId)) return found;
  return State::init(window.registry(), peerId);
}

void setKeyboardInput(WindowContext& window, const QString& peerId, bool on) {
  peerState<KeyboardEnabledState>(window, peerId)->set(on);
}

// Stores the peer's lasting consent; the error's text, or none when stored.
QCoro::Task<std::optional<QString>> storeWaylandConsent(WindowContext& window, QString peerId, bool on) {
  const BridgeResult<QString> value = bool2option(window, kWaylandConsentOption, on);
  if (!value) co_return value.error().message;
  bridge::Bridge* core = window.bridge();
  if (!core) co_return QString("no core");
  const BridgeResult<bridge::Unit> stored = co_await core->mainSetPeerOption(peerId, kWaylandConsentOption, value.value());
  if (!stored) co_return stored.error().message;
  co_return std::nullopt;
}

void sendClipboardKeystrokes(WindowContext& window, QUuid sessionId) {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  if (bridge::Bridge* core = window.bridge()) core->sessionInputString(sessionId, text);
}

void onSendClipboardKeystrokes(std::weak_ptr<FFI> weak, QString peerId, bool waylandPeer) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) return;
  WindowContext& window = ffi->window();
  const QString key = connectionKeyOf(*ffi);
  const QUuid sessionId = ffi->sessionId();
  if (!shouldShowWaylandKeyboardPrompt(persistedWaylandConsent(window, peerId), key, waylandPeer)) {
    sendClipboardKeystrokes(window, sessionId);
    return;
  }
  setKeyboardInput(window, peerId, false);
  showWaylandKeyboardInputWarningDialog(key, ffi, peerId, [&window, sessionId] {
    sendClipboardKeystrokes(window, sessionId);
  });
}

QCoro::Task<> resetWaylandConsent(std::weak_ptr<FFI> weak, QString peerId) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) co_return;
  WindowContext& window = ffi->window();
  const QString key = connectionKeyOf(*ffi);
  ffi.reset();
  bool failed = false;
  try {
    if (std::optional<QString> error = co_await storeWaylandConsent(window, peerId, false)) {
      qDebug().noquote() << "Failed to clear persisted Wayland keyboard permission: " + *error;
      failed = true;
    }
  } catch (const std::exception& error) {
    qDebug().noquote() << QString("Failed to clear persisted Wayland keyboard permission: ") + error.what();
    failed = true;
  }
  clearWaylandKeyboardPromptSuppressedForConnection(key);
  setKeyboardInput(window, peerId, false);
  showToast(window, tr(window, failed ? "Failed" : "Successful"));
}

void takeScreenshot(FFI& ffi) {
  FfiModel& model = ffi.ffiModel();
  if (model.screenshotTimer.active()) return;
  WindowContext& window = ffi.window();
  const int display = model.pi().currentDisplay;
  if (display < 0) {
    if (window.dialogManager()) {
      msgBox(window, ffi.dialogManager(),
             {.sessionId = ffi.sessionId().toString(QUuid::WithoutBraces),
              .type = "custom-nook-nocancel-hasclose-info",
              .title = "Take screenshot",
              .text = "screenshot-merged-screen-not-supported-tip"});
    }
    return;
  }
  if (bridge::Bridge* core = window.bridge()) core->sessionTakeScreenshot(ffi.sessionId(), display);
  // One shot: it is inactive again once it fired, or when the screenshot's result arrives.
  model.screenshotTimer = window.clock().startTimer(kScreenshotPending, false, [] {});
}

void toggleBlockInput(WindowContext& window, QUuid sessionId, const QString& peerId) {
  std::shared_ptr<Observable<bool>> blocked = peerState<BlockInputState>(window, peerId);
  const bool on = blocked->value();
  if (bridge::Bridge* core = window.bridge()) core->sessionToggleOption(sessionId, on ? "unblock-input" : "block-input");
  blocked->set(!on);
}

QCoro::Task<> auditNote(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) co_return;
  WindowContext& window = ffi->window();
  bridge::Bridge* core = window.bridge();
  const BridgeResult<QString> token = core ? core->mainGetLocalOption("access_token") : BridgeResult<QString>(QString());
  if (core && (!token || token.value().isEmpty())) {
    ffi.reset();
    // There is no built-in account server: without one configured there is nobody to log in to.
    const BridgeResult<QString> api = co_await core->mainGetApiServer();
    if (!(ffi = weak.lock())) co_return;
    if (api && api.value().trimmed().isEmpty()) {
      showAuditDialog(*ffi);
      co_return;
    }
    ffi.reset();
    if (!co_await toolbarLoginDialog(window)) co_return;
    refreshCurrentUserInMainWindow(window);
    ffi = weak.lock();
    if (!ffi) co_return;
  }
  showAuditDialog(*ffi);
}

QWidget* osPasswordEditIcon(QWidget* parent, WindowContext& window, QUuid sessionId, std::weak_ptr<FFI> weak) {
  auto* button = new QToolButton(parent);
  button->setObjectName("os-password-edit");
  button->setAutoRaise(true);
  const int side = qRound(16 * 0.8);
  button->setIcon(QIcon(svgPixmap(":/assets/edit.svg", QSize(side, side), svgColor(std::nullopt))));
  button->setIconSize(QSize(side, side));
  QObject::connect(button, &QToolButton::clicked, button,
                   [&window, sessionId, weak] {
                     if (std::shared_ptr<FFI> session = weak.lock())
                       handleOsPasswordEditIcon(window, sessionId, session->dialogManager());
                   });
  return button;
}

}  // namespace

const QStringList& controlShortcutIds() {
  static const QStringList ids{"send_ctrl_alt_del", "restart_remote", "insert_lock", "toggle_block_input",
                               "switch_sides", "refresh", "screenshot", "reset_canvas", "send_clipboard_keystrokes"};
  return ids;
}

std::vector<TTextMenu> toolbarControls(QWidget* context, const QString& peerId, std::shared_ptr<FFI> ffi) {
  std::vector<TTextMenu> entries;
  if (!ffi) return entries;
  ShortcutModel& shortcuts = ffi->shortcutModel();
  for (const QString& id : controlShortcutIds()) shortcuts.unregister(id);

  WindowContext& window = ffi->window();
  bridge::Bridge* core = window.bridge();
  FfiModel& model = ffi->ffiModel();
  const PeerInfo& pi = model.pi();
  const QUuid sessionId = ffi->sessionId();
  const std::weak_ptr<FFI> weak = ffi;
  const bool waylandPeer = pi.platform == "Linux" && pi.isWayland();
  const bool defaultConn = ffi->connType() == ConnType::kDefaultConn;
  const bool keyboard = model.keyboard();
  const bool viewOnly = !ffi->id().isEmpty() && model.peerStates(ffi->id()).viewOnly();
  const auto granted = [&](const char* permission) { return model.permissions().value(permission, true); };
  const QPointer<QWidget> page = context;

  if (defaultConn && keyboard && ffi->elevationModel().canElevate && !ffi->elevationModel().running) {
    entries.push_back({.label = tr(window, "Request Elevation"),
                       .action = [weak] {
                         if (std::shared_ptr<FFI> session = weak.lock()) showRequestElevationDialog(*session);
                       }});
  }
  if (defaultConn && keyboard) {
    entries.push_back({.label = tr(window, "OS Password"),
                       .action = [&window, sessionId, weak] {
                         if (std::shared_ptr<FFI> session = weak.lock())
                           handleOsPasswordAction(window, sessionId, session->dialogManager());
                       },
                       .trailing = [&window, sessionId, weak](QWidget* parent) {
                         return osPasswordEditIcon(parent, window, sessionId, weak);
                       }});
  }
  if (defaultConn && pi.platform != "Android" && keyboard) {
    entries.push_back({.label = tr(window, "Send clipboard keystrokes"),
                       .action = [weak, peerId, waylandPeer] { onSendClipboardKeystrokes(weak, peerId, waylandPeer); },
                       .actionId = "send_clipboard_keystrokes"});
  }
  if (defaultConn && waylandPeer &&
      (persistedWaylandConsent(window, peerId) ||
       isWaylandKeyboardPromptSuppressedForConnection(connectionKeyOf(*ffi)))) {
    entries.push_back({.label = tr(window, "wayland-keyboard-input-reset-choice-tip"),
                       .action = [weak, peerId] { resetWaylandConsent(weak, peerId); }});
  }
  if (defaultConn) {
    const auto open = [page, weak, peerId](ConnectKind kind) {
      return [page, weak, peerId, kind] {
        if (std::shared_ptr<FFI> session = weak.lock()) connectWithToken(page, peerId, *session, kind);
      };
    };
    entries.push_back({.label = tr(window, "Transfer file"), .action = open({.isFileTransfer = true})});
    entries.push_back({.label = tr(window, "Terminal") + " (beta)", .action = open({.isTerminal = true})});
    entries.push_back({.label = tr(window, "TCP tunneling"), .action = open({.isTcpTunneling = true})});
    const BridgeResult<bool> accountsOff = core ? core->isDisableAccount() : BridgeResult<bool>(true);
    if (accountsOff && !accountsOff.value()) {
      entries.push_back({.label = tr(window, "Note"), .action = [weak] { auditNote(weak); }});
    }
    entries.push_back({.divider = true});
  }
  if (defaultConn && !viewOnly && keyboard && (pi.platform == "Linux" || pi.sasEnabled)) {
    entries.push_back({.label = tr(window, "Insert Ctrl + Alt + Del"),
                       .action = [&window, sessionId] {
                         if (bridge::Bridge* c = window.bridge()) c->sessionCtrlAltDel(sessionId);
                       },
                       .actionId = "send_ctrl_alt_del"});
  }
  if (defaultConn && granted("restart") &&
      (pi.platform == "Linux" || pi.platform == "Windows" || pi.platform == "Mac OS")) {
    entries.push_back({.label = tr(window, "Restart remote device"),
                       .action = [weak, peerId] {
                         if (std::shared_ptr<FFI> session = weak.lock())
                           showRestartRemoteDevice(session->window(), session->ffiModel().pi(), peerId,
                                                   session->sessionId(), session->dialogManager());
                       },
                       .actionId = "restart_remote"});
  }
  if (defaultConn && !viewOnly && keyboard) {
    entries.push_back({.label = tr(window, "Insert Lock"),
                       .action = [&window, sessionId] {
                         if (bridge::Bridge* c = window.bridge()) c->sessionLockScreen(sessionId);
                       },
                       .actionId = "insert_lock"});
  }
  if (defaultConn && keyboard && granted("block_input") && pi.platform == "Windows") {
    const bool blocked = peerState<BlockInputState>(window, peerId)->value();
    entries.push_back({.label = tr(window, blocked ? "Unblock user input" : "Block user input"),
                       .action = [&window, sessionId, peerId] { toggleBlockInput(window, sessionId, peerId); },
                       .actionId = "toggle_block_input"});
  }
  if (defaultConn && keyboard && pi.platform != "Android" && versionAtLeast(window, pi.version, "1.2.0")) {
    const BridgeResult<uint64_t> sessions =
        core ? core->peerGetSessionsCount(peerId, static_cast<int32_t>(ffi->connType())) : BridgeResult<uint64_t>(0);
    if (sessions && sessions.value() == 1) {
      entries.push_back({.label = tr(window, "Switch Sides"),
                         .action = [&window, sessionId, peerId, weak] {
                           if (std::shared_ptr<FFI> session = weak.lock())
                             showConfirmSwitchSidesDialog(window, sessionId, peerId, session->dialogManager());
                         },
                         .actionId = "switch_sides"});
    }
  }
  if (!pi.version.isEmpty()) {
    entries.push_back({.label = tr(window, "Refresh"),
                       .action = [weak] {
                         std::shared_ptr<FFI> session = weak.lock();
                         if (!session || !session->window().bridge()) return;
                         const PeerInfo& info = session->ffiModel().pi();
                         sessionRefreshVideo(*session->window().bridge(), session->sessionId(), info.currentDisplay,
                                             static_cast<int>(info.displays.size()));
                       },
                       .actionId = "refresh"});
  }
  if (defaultConn || ffi->connType() == ConnType::kViewCamera) {
    const BridgeResult<std::optional<QString>> supported =
        core ? core->sessionGetCommonSync(sessionId, "is_screenshot_supported", "")
             : BridgeResult<std::optional<QString>>(std::nullopt);
    if (supported && supported.value() == QString("true")) {
      if (model.screenshotTimer.active()) {
        entries.push_back({.label = tr(window, "Taking screenshot") + " ...", .actionId = "screenshot"});
      } else {
        entries.push_back({.label = tr(window, "Take screenshot"),
                           .action = [weak] {
                             if (std::shared_ptr<FFI> session = weak.lock()) takeScreenshot(*session);
                           },
                           .actionId = "screenshot"});
      }
    }
  }

  for (const TTextMenu& entry : entries) {
    if (!entry.actionId) continue;
    if (!entry.action) {
      shortcuts.unregister(*entry.actionId);
      continue;
    }
    shortcuts.registerAction(*entry.actionId, [action = entry.action]() -> QCoro::Task<> {
      action();
      co_return;
    });
  }
  return entries;
}

void connectWithToken(QWidget* context, const QString& peerId, FFI& ffi, ConnectKind kind) {
  (void)context;
  WindowContext& window = ffi.window();
  bridge::Bridge* core = window.bridge();
  ConnectionRequest request;
  request.id = peerId;
  request.isFileTransfer = kind.isFileTransfer;
  request.isTcpTunneling = kind.isTcpTunneling;
  request.isTerminal = kind.isTerminal;
  request.isViewCamera = kind.isViewCamera;
  if (core) {
    const BridgeResult<std::optional<QString>> token = core->sessionGetConnToken(ffi.sessionId());
    if (token) request.connToken = token.value();
    const BridgeResult<std::optional<QString>> method = core->sessionGetCommonSync(ffi.sessionId(), "login_method", "");
    if (method && method.value()) request.loginMethod = *method.value();
  }
  connectFromToolbar(window, std::move(request));
}

bool isWaylandKeyboardPromptSuppressedForConnection(const QString& connectionKey) {
  return suppressedConnections().contains(connectionKey);
}
void setWaylandKeyboardPromptSuppressedForConnection(const QString& connectionKey) {
  suppressedConnections().insert(connectionKey);
}
void clearWaylandKeyboardPromptSuppressedForConnection(const QString& connectionKey) {
  suppressedConnections().remove(connectionKey);
}

bool shouldShowWaylandKeyboardPrompt(bool persistedConsent, const QString& connectionKey, bool waylandPeer) {
  if (!waylandPeer || persistedConsent) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(connectionKey);
}

QString waylandKeyboardIssueUrl() { return QStringLiteral(VANTOR_WAYLAND_KEYBOARD_HELP_URL); }

void openWaylandKeyboardIssueUrl() {
  const QString address = waylandKeyboardIssueUrl();
  try {
    if (address.isEmpty() || !QDesktopServices::openUrl(QUrl(address)))
      qDebug().noquote() << "Failed to open Wayland keyboard issue URL";
  } catch (const std::exception& error) {
    qDebug().noquote() << QString("Failed to open Wayland keyboard issue URL: ") + error.what();
  }
}

namespace {

// The warning's own state; the dialog's widgets go with the dialog, this with the last handle.
struct WaylandWarning {
  WindowContext* window = nullptr;
  std::weak_ptr<FFI> ffi;
  QString key;
  QString peerId;
  std::function<void()> onContinue;
  std::function<void(QVariant)> close;
  bool remember = false;
  bool busy = false;
  bool closed = false;
  QPointer<QWidget> dialog;
  std::vector<QPointer<QWidget>> controls;

  void redraw() {
    if (!dialog) {
      qDebug().noquote() << "Ignore setState after dialog disposal: the dialog is gone";
      return;
    }
    for (const QPointer<QWidget>& control : controls)
      if (control) control->setEnabled(!busy);
  }
  void closeOnce() {
    if (closed) return;
    closed = true;
    if (close) close({});
  }
  void cancel() {
    if (!busy) closeOnce();
  }
};

QCoro::Task<> enableAndContinue(std::shared_ptr<WaylandWarning> state) {
  if (state->busy || state->closed) co_return;
  state->busy = true;
  state->redraw();
  try {
    if (state->onContinue) state->onContinue();
  } catch (const std::exception& error) {
    qDebug().noquote() << QString("Failed to enable Wayland keyboard input consent: ") + error.what();
    state->busy = false;
    state->redraw();
    co_return;
  }
  WindowContext& window = *state->window;
  setKeyboardInput(window, state->peerId, true);
  bool storeFailed = false;
  if (state->remember) {
    std::optional<QString> error;
    try {
      error = co_await storeWaylandConsent(window, state->peerId, true);
    } catch (const std::exception& thrown) {
      error = QString(thrown.what());
    }
    if (error) {
      qDebug().noquote() << "Failed to persist Wayland keyboard input consent: " + *error;
      storeFailed = true;
    }
  }
  setWaylandKeyboardPromptSuppressedForConnection(state->key);
  state->closeOnce();
  if (storeFailed) showToast(window, tr(window, "Failed"));
}

}  // namespace

void showWaylandKeyboardInputWarningDialog(const QString& connectionKey, std::shared_ptr<FFI> ffi,
                                           const QString& peerId, std::function<void()> onContinue) {
  if (!ffi) return;
  WindowContext& window = ffi->window();
  auto state = std::make_shared<WaylandWarning>();
  state->window = &window;
  state->ffi = ffi;
  state->key = connectionKey;
  state->peerId = peerId;
  state->onContinue = std::move(onContinue);
  // The session's own: another tab's dismissing leaves it open.
  OverlayDialogManager& dialogs = ffi->dialogManager();
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show(
      [state](DialogHandle handle) -> QWidget* {
        WindowContext& w = *state->window;
        state->close = handle.close;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(msgboxContent(w, "", "wayland-keyboard-input-disabled-tip", "wayland-keyboard-input-consent-tip"));
        if (!waylandKeyboardIssueUrl().isEmpty()) {
          auto* link = new QPushButton(tr(w, "Why this happens"));
          link->setObjectName("Why this happens");
          link->setFlat(true);
          QFont font = link->font();
          font.setUnderline(true);
          link->setFont(font);
          QObject::connect(link, &QPushButton::clicked, link, [] { openWaylandKeyboardIssueUrl(); });
          layout->addWidget(link);
          state->controls.push_back(link);
        }
        auto* remember = new QCheckBox(tr(w, "remember-wayland-keyboard-choice-tip"));
        remember->setObjectName("remember-wayland-keyboard-choice-tip");
        QObject::connect(remember, &QCheckBox::toggled, remember, [state](bool on) { state->remember = on; });
        layout->addWidget(remember);
        state->controls.push_back(remember);
        QPushButton* cancel = dialogButton(w, "Cancel", [state] { state->cancel(); }, DialogButtonOptions::outlined());
        QPushButton* ok = dialogButton(w, "OK", [state] { enableAndContinue(state); });
        cancel->setObjectName("Cancel");
        ok->setObjectName("OK");
        state->controls.push_back(cancel);
        state->controls.push_back(ok);
        auto* dialog = new CustomAlertDialog({.content = content,
                                              .actions = {cancel, ok},
                                              .onSubmit = [state] { enableAndContinue(state); },
                                              .onCancel = [state] { state->cancel(); }},
                                             handle.parent);
        dialog->setObjectName("wayland-keyboard-warning");
        state->dialog = dialog;
        return dialog;
      },
      {.clickMaskDismiss = false, .backDismiss = false});
  [](QCoro::Task<BridgeResult<QVariant>> waiting, std::shared_ptr<WaylandWarning> state) -> QCoro::Task<> {
    const BridgeResult<QVariant> result = co_await waiting;
    state->closed = true;
    if (!result) qDebug().noquote() << "Failed to show the Wayland keyboard warning: " + result.error().message;
  }(std::move(shown), state);
}

void handleOsPasswordAction(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs) {
  if (const std::shared_ptr<OsPasswordEditIconPress> press = osPasswordEditIconPress(window); press->pressed) {
    press->pressed = false;
    return;
  }
  [](WindowContext& window, QUuid sessionId, QPointer<OverlayDialogManager> dialogs) -> QCoro::Task<> {
    bridge::Bridge* core = window.bridge();
    if (!core) co_return;
    const BridgeResult<std::optional<QString>> stored = co_await core->sessionGetOption(sessionId, "os-password");
    const QString password = stored && stored.value() ? *stored.value() : QString();
    if (!password.isEmpty()) {
      if (bridge::Bridge* again = window.bridge()) again->sessionInputOsPassword(sessionId, password);
      co_return;
    }
    // The session went while its option was read.
    if (!dialogs) co_return;
    showSetOSPassword(window, sessionId, *dialogs, true, QString(), releaseOsPasswordEditIcon(window));
  }(window, sessionId, QPointer<OverlayDialogManager>(&dialogs));
}

void handleOsPasswordEditIcon(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs) {
  osPasswordEditIconPress(window)->pressed = true;
  showSetOSPassword(window, sessionId, dialogs, false, std::nullopt, releaseOsPasswordEditIcon(window));
}

}  // namespace vantor::ui
