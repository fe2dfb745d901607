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

PrinterOptions PrinterOptions::load(WindowContext& window) {
  PrinterOptions options;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return options;
  bridge::Bridge& core = *bind.value();
  const BridgeResult<QString> action = core.mainGetLocalOption("printer-incomming-job-action");
  if (action && (action.value() == "dismiss" || action.value() == "selected")) options.action = action.value();
  BridgeResult<QStringList> names = getPrinterNames(window);
  if (names) options.printerNames = std::move(names).value();
  const BridgeResult<QString> selected = core.mainGetLocalOption("printer-selected-name");
  if (selected) options.selectedPrinter = selected.value();
  if (!options.printerNames.contains(options.selectedPrinter) && options.action == "selected") {
    options.action.clear();
    options.selectedPrinter = options.printerNames.value(0);
    QCoro::Task<BridgeResult<bridge::Unit>> storingAction = core.mainSetLocalOption("printer-incomming-job-action", "");
    QCoro::Task<BridgeResult<bridge::Unit>> storingName =
        core.mainSetLocalOption("printer-selected-name", options.selectedPrinter);
  }
  return options;
}

}  // namespace vantor::ui
