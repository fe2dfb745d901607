#include "ui/common/connection_request.h"

namespace vantor::ui {

namespace {

QVariant optional(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

// Only the values every session window takes.
ConnectionRequest common(const ConnectionRequest& from) {
  ConnectionRequest to;
  to.id = from.id;
  to.forceRelay = from.forceRelay;
  to.loginMethod = from.loginMethod;
  to.password = from.password;
  to.isSharedPassword = from.isSharedPassword;
  to.connToken = from.connToken;
  return to;
}

}  // namespace

QVariantMap ConnectionRequest::toConnectCall() const {
  return {{"id", id},
          {"isFileTransfer", isFileTransfer},
          {"isViewCamera", isViewCamera},
          {"isTerminal", isTerminal},
          {"isTcpTunneling", isTcpTunneling},
          {"isRDP", isRDP},
          {"password", optional(password)},
          {"isSharedPassword", isSharedPassword ? QVariant(*isSharedPassword) : QVariant()},
          {"forceRelay", forceRelay},
          {"connToken", optional(connToken)},
          {"loginMethod", loginMethod}};
}

ConnectionRequest ConnectionRequest::fromConnectCall(const QVariantMap& call) {
  auto text = [&](const char* key) -> std::optional<QString> {
    const QVariant value = call.value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    const QVariant value = call.value(key);
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
  };
  ConnectionRequest request;
  request.id = text("id").value_or(QString());
  request.isFileTransfer = flag("isFileTransfer").value_or(false);
  request.isViewCamera = flag("isViewCamera").value_or(false);
  request.isTerminal = flag("isTerminal").value_or(false);
  request.isTcpTunneling = flag("isTcpTunneling").value_or(false);
  request.isRDP = flag("isRDP").value_or(false);
  request.password = text("password");
  request.isSharedPassword = flag("isSharedPassword");
  request.forceRelay = flag("forceRelay").value_or(false);
  request.connToken = text("connToken");
  request.loginMethod = text("loginMethod").value_or(QString());
  return request;
}

QCoro::Task<> connectMainDesktop(SessionOpener& opener, ConnectionRequest request) {
  ConnectionRequest values = common(request);
  if (request.isFileTransfer) {
    QCoro::Task<> open = opener.newFileTransfer(values);
    co_await open;
  } else if (request.isViewCamera) {
    QCoro::Task<> open = opener.newViewCamera(values);
    co_await open;
  } else if (request.isRDP || request.isTcpTunneling) {
    values.isRDP = request.isRDP;
    QCoro::Task<> open = opener.newPortForward(values);
    co_await open;
  } else if (request.isTerminal) {
    QCoro::Task<> open = opener.newTerminal(values);
    co_await open;
  } else {
    values.connToken.reset();
    values.switchUuid = request.switchUuid;
    QCoro::Task<> open = opener.newRemoteDesktop(values);
    co_await open;
  }
}

}  // namespace vantor::ui
