#include "ui/common/printers.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

#include "ui/common/shell_helpers.h"

namespace vantor::ui {
namespace {

// Only a JSON list of texts is a printer list.
std::optional<QStringList> parseNames(const QString& text, QString& error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = parse.errorString();
    return std::nullopt;
  }
  if (!document.isArray()) {
    error = "not a list";
    return std::nullopt;
  }
  QStringList names;
  for (const QJsonValue& entry : document.array()) {
    if (!entry.isString()) {
      error = "not a list of texts";
      return std::nullopt;
    }
    names.push_back(entry.toString());
  }
  return names;
}

}  // namespace

BridgeResult<QStringList> getPrinterNames(WindowContext& window) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<QString> text = bind.value()->mainGetPrinterNames();
  if (!text) return text.error();
  if (text.value().isEmpty()) return QStringList{};
  QString error;
  std::optional<QStringList> names = parseNames(text.value(), error);
  if (!names) {
    qDebug().noquote() << "failed to parse printer names, err: " + error;
    return QStringList{};
  }
  BridgeResult<QString> app = appName(window);
  if (!app) return app.error();
  names->removeAll(app.value() + " Printer");
  return *names;
}

}  // namespace vantor::ui
