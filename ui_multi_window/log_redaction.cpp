#include "ui_multi_window/log_redaction.h"

#include <QJsonDocument>
#include <QVariantList>
#include <QVariantMap>

namespace vantor::ui {

namespace {
bool secret(const QString& key) { return key == "password" || key == "connToken"; }
}  // namespace

QVariant redactedForLog(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        it.value() = secret(it.key()) ? QVariant(QStringLiteral("<redacted>")) : redactedForLog(it.value());
      }
      return map;
    }
    case QMetaType::QVariantList: {
      QVariantList list = value.toList();
      for (auto& element : list) element = redactedForLog(element);
      return list;
    }
    case QMetaType::QString: return redactedForLog(value.toString());
    default: return value;
  }
}

QString redactedForLog(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (document.isNull()) return text;
  const QVariant redacted = redactedForLog(document.toVariant());
  return QString::fromUtf8(QJsonDocument::fromVariant(redacted).toJson(QJsonDocument::Compact));
}

}  // namespace vantor::ui
