#include "ui/common/connect.h"

#include <QDebug>

#include "ui/common/formatter/id_formatter.h"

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

}  // namespace vantor::ui
