#include "ui/common/main_window_calls.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "ui/common/screens.h"

namespace vantor::ui {

namespace {

// The members of "connect" that never reach the log as they are.
const QStringList kSecretMembers{"password", "connToken"};

// Throws the type error the calling window gets back.
void checkConnectTypes(const QVariant& arguments) {
  if (arguments.typeId() != QMetaType::QVariantMap) throw MethodCallError("connect: the arguments are not a map");
  const QVariantMap call = arguments.toMap();
  if (call.value("id").typeId() != QMetaType::QString) throw MethodCallError("connect: \"id\" is not a text");
  for (const char* flag : {"isFileTransfer", "isViewCamera", "isTerminal", "isTcpTunneling", "isRDP"}) {
    if (call.value(flag).typeId() != QMetaType::Bool)
      throw MethodCallError(std::string("connect: \"") + flag + "\" is not a boolean");
  }
}

}  // namespace

QString describeCallArguments(const QVariant& arguments) {
  if (!arguments.isValid() || arguments.isNull()) return "null";
  if (arguments.typeId() == QMetaType::QVariantMap) {
    QVariantMap shown = arguments.toMap();
    for (const QString& key : kSecretMembers) {
      if (shown.contains(key) && !shown.value(key).isNull()) shown[key] = "<redacted>";
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(shown)).toJson(QJsonDocument::Compact));
  }
  if (arguments.typeId() == QMetaType::QVariantList)
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(arguments.toList())).toJson(QJsonDocument::Compact));
  return arguments.toString();
}

QCoro::Task<QVariant> MainWindowCalls::handle(MethodCall call) {
  // Pointer bumps come many times a second; they stay out of the log.
  if (call.method != "bump_mouse") {
    qDebug().noquote() << "[Main] call " + call.method + " with args " + describeCallArguments(call.arguments) +
                              " from window " + QString::number(call.fromWindowId);
  }
  if (call.method == "connect") {
    checkConnectTypes(call.arguments);
    const ConnectionRequest request = ConnectionRequest::fromConnectCall(call.arguments.toMap());
    if (request.id.isEmpty()) {
      qWarning() << "connect call without an id";
      co_return QVariant();
    }
    QCoro::Task<> open = connectMainDesktop(opener_, request);
    co_await open;
    co_return QVariant();
  }
  if (call.method == "get_screen_list") co_return screenListJson();
  if (call.method == "refresh_current_user") {
    QCoro::Task<> refresh = user_.refreshCurrentUser();
    co_await refresh;
    co_return QVariant();
  }
  if (call.method == "main_window_on_top") {
    if (hooks_.onTop) {
      QCoro::Task<> onTop = hooks_.onTop();
      co_await onTop;
    }
    co_return QVariant();
  }
  if (call.method == "rebuild") {
    if (hooks_.rebuild) hooks_.rebuild();
    co_return QVariant();
  }
  if (!hooks_.others) co_return QVariant();
  QCoro::Task<QVariant> other = hooks_.others(std::move(call));
  QVariant answer = co_await other;
  co_return answer;
}

}  // namespace vantor::ui
