#include "ui/common/connect.h"

#include <QDebug>

#include "ui/common/formatter/id_formatter.h"
#include "ui/common/options.h"
#include "ui/common/widgets/login_window.h"
#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {

QCoro::Task<bool> AccountGate::admits() {
  QPointer<UserModel> guard = &user_;
  bridge::BridgeResult<bool> disabled = bridge_.isDisableAccount();
  if (disabled && disabled.value()) co_return true;
  QCoro::Task<bridge::BridgeResult<QString>> asked = bridge_.mainGetApiServer();
  bridge::BridgeResult<QString> api = co_await asked;
  if (!guard) co_return false;
  if (api && api.value().trimmed().isEmpty()) co_return true;
  if (user_.isLogin()) {
    QCoro::Task<> refresh = user_.refreshCurrentUser();
    co_await refresh;
    if (!guard) co_return false;
  }
  if (!user_.isLogin()) {
    QCoro::Task<std::optional<bool>> dialog = login_.loginDialog();
    co_await dialog;
    if (!guard) co_return false;
  }
  co_return user_.isLogin();
}

QCoro::Task<> Connector::connect(QWidget* context, ConnectionRequest request) {
  if (request.id.isEmpty()) co_return;
  QPointer<QWidget> caller = context;
  QCoro::Task<bool> gate = gate_.admits();
  const bool admitted = co_await gate;
  if (!admitted) co_return;

  if (window_.isMain && window_.showIdInFields) window_.showIdInFields(formatID(request.id));

  const QString typed = QString(request.id).remove(' ');
  QCoro::Task<bridge::BridgeResult<QString>> relayId = bridge_.mainHandleRelayId(typed);
  bridge::BridgeResult<QString> handled = co_await relayId;
  const QString id = handled ? handled.value() : typed;
  if (!handled) qWarning().noquote() << "main_handle_relay_id failed: " + handled.error().message;
  request.forceRelay = request.forceRelay || id != typed;
  request.id = id;

  if (window_.isMain) {
    if (window_.opener) {
      QCoro::Task<> open = connectMainDesktop(*window_.opener, request);
      co_await open;
    }
  } else if (window_.callMainConnect) {
    QCoro::Task<> call = window_.callMainConnect(request.toConnectCall());
    co_await call;
  }

  if (!caller) co_return;
  QWidget* focused = caller->window()->focusWidget();
  if (focused && focused != caller) focused->clearFocus();
}

QCoro::Task<> connectFromWindow(WindowContext& window, ConnectionRequest request) {
  // The main window's own connect path, where it is this window.
  if (std::shared_ptr<Connector> main = window.registry().find<Connector>()) {
    QCoro::Task<> connecting = main->connect(nullptr, std::move(request));
    co_await connecting;
    co_return;
  }
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) {
    qWarning().noquote() << "connect: the window has no core binding: " + bind.error().message;
    co_return;
  }
  // The gate and connector live in this frame. The account stays the window's: a window that
  // goes while the gate waits takes its account along, and the gate then admits nothing.
  WindowAccount& account = windowAccountOf(window);
  AccountGate gate(*bind.value(), account.user, account.login);
  Connector::Window caller;
  caller.callMainConnect = [guard = QPointer<WindowContext>(&window)](QVariantMap call) -> QCoro::Task<> {
    MultiWindowHost* host = guard ? guard->windowHost() : nullptr;
    if (!host) {
      qWarning() << "connect: no main window to hand the request to";
      co_return;
    }
    DesktopMultiWindow windows(*host, guard->id());
    QCoro::Task<CallResult> calling = windows.invokeMethod(0, "connect", call);
    const CallResult answer = co_await calling;
    if (!answer.ok()) qWarning().noquote() << "connect: the main window did not take the request: " + answer.error;
  };
  Connector connector(*bind.value(), gate, std::move(caller));
  QCoro::Task<> connecting = connector.connect(nullptr, std::move(request));
  co_await connecting;
}

}  // namespace vantor::ui
