#include "ui/desktop/pages/session_call_log.h"

#include <QJsonDocument>

#include "ui/desktop/pages/remote_page/remote_page.h"

namespace vantor::ui {
namespace {

// The shared redaction marks secrets with a short mask; these windows name the omission.
QVariant renameMask(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) it.value() = renameMask(it.value());
      return map;
    }
    case QMetaType::QVariantList: {
      QVariantList list = value.toList();
      for (QVariant& item : list) item = renameMask(item);
      return list;
    }
    case QMetaType::QString: {
      const QString text = value.toString();
      if (text == "***") return QString("<redacted>");
      const QString trimmed = text.trimmed();
      if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) return value;
      QJsonParseError error{};
      const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
      if (error.error != QJsonParseError::NoError) return value;
      return QString::fromUtf8(QJsonDocument::fromVariant(renameMask(json.toVariant())).toJson(QJsonDocument::Compact));
    }
    default: return value;
  }
}

QString argumentsText(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString();
  const QJsonDocument json = QJsonDocument::fromVariant(value);
  if (!json.isNull()) return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
  return value.toString();
}

}  // namespace

QString sessionWindowCallLogLine(const QString& tag, const QString& method, const QVariant& arguments,
                                 int64_t fromWindow) {
  return tag + " call " + method + " with args " + argumentsText(renameMask(redactSecrets(arguments))) +
         " from window " + QString::number(fromWindow);
}

}  // namespace vantor::ui
