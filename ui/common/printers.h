// The printers a file or a print job can go to, as the core lists them. GUI thread.
#pragma once

#include <QStringList>

#include "ui/common/options.h"

namespace vantor::ui {

// The core's printer names without the application's own virtual printer ("<app name> Printer").
// A list the core wrote wrongly is logged and answers no printers; bridge errors pass on.
BridgeResult<QStringList> getPrinterNames(WindowContext& window);

// The incoming print job settings of the user's local options.
struct PrinterOptions {
  QString action;  // "dismiss", empty (the default printer) or "selected"
  QStringList printerNames;
  QString selectedPrinter;

  // Any other stored action reads as empty. A "selected" printer that is gone is stored again
  // as the default printer's action and the first printer (empty without one). Never fails:
  // what the core cannot give reads as empty.
  static PrinterOptions load(WindowContext& window);
};

}  // namespace vantor::ui
