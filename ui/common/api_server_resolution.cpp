#include "ui/common/api_server_resolution.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantor::ui {

BridgeResult<QString> resolveApiServer(WindowContext& window, const QString& api, const QString& custom) {
  const auto failed = [](const QString& error) -> BridgeResult<QString> {
    return bridge::BridgeError{bridge::kDecodeError, "Failed to resolve API server: " + error, {}};
  };
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  const QString typed = QString::fromUtf8(QJsonDocument(QJsonArray{api, custom}).toJson(QJsonDocument::Compact));
  const BridgeResult<QString> answer = bind.value()->mainGetCommonSync("resolve-api-server:" + typed);
  if (!answer) return answer.error();
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(answer.value().toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError) return failed(parseError.errorString());
  if (!document.isObject()) return failed("the answer is no JSON object");
  const QJsonObject object = document.object();
  const QJsonValue error = object.value("error");
  if (!error.isUndefined() && !error.isNull()) {
    return failed(error.isString() ? error.toString()
                                   : QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact)));
  }
  const QJsonValue url = object.value("url");
  if (!url.isString()) return failed("\"url\" is no text");
  return url.toString();
}

}  // namespace vantor::ui
