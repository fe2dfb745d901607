// The printers a file or a print job can go to, as the core lists them. GUI thread.
#pragma once

#include <QStringList>

#include "ui/common/options.h"

namespace vantor::ui {

// The core's printer names without the application's own virtual printer ("<app name> Printer").
// A list the core wrote wrongly is logged and answers no printers; bridge errors pass on.
BridgeResult<QStringList> getPrinterNames(WindowContext& window);

}  // namespace vantor::ui
