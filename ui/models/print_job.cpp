#include "ui/models/print_job.h"

#include <QPointer>

#include "ui/common/options.h"
#include "ui/common/printers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/print_job_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr char kActionOption[] = "printer-incomming-job-action";

void setLocalOption(bridge::Bridge& core, const QString& key, const QString& value) {
  QCoro::Task<BridgeResult<bridge::Unit>> storing = core.mainSetLocalOption(key, value);
}

}  // namespace

void submitPrintJob(WindowContext& window, QUuid sessionId, int jobId, const QString& path,
                    const PrintJobState& state) {
  bridge::Bridge* core = window.bridge();
  if (!core) return;
  const QString printer = state.choice.isEmpty() ? QString() : state.selectedPrinter;
  QCoro::Task<BridgeResult<bridge::Unit>> answering = core->sessionPrinterResponse(sessionId, jobId, path, printer);
  if (state.saveSettings || state.dontShowAgain) {
    setLocalOption(*core, "printer-selected-name", printer);
    setLocalOption(*core, kActionOption, state.choice);
  }
  if (state.dontShowAgain) {
    QCoro::Task<BridgeResult<bridge::Unit>> storing = mainSetLocalBoolOption(window, "allow-printer-auto-print", true);
  }
}

void cancelPrintJob(WindowContext& window, const PrintJobState& state) {
  bridge::Bridge* core = window.bridge();
  if (core && state.dontShowAgain) setLocalOption(*core, kActionOption, "dismiss");
}

void onPrinterRequest(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs, const QVariantMap& event) {
  const int jobId = event.value("id").toInt();
  const QString path = event.value("path").toString();
  const PrinterOptions options = PrinterOptions::load(window);
  PrintJobState state;
  state.choice = options.action == "selected" ? options.action : QString();
  state.selectedPrinter = options.selectedPrinter;
  state.printers = options.printerNames;
  const BridgeResult<bool> saveSettings = mainGetLocalBoolOptionSync(window, "allow-printer-dialog-save");
  state.saveSettings = saveSettings && saveSettings.value();
  QPointer<WindowContext> context(&window);
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show(
      [context, sessionId, jobId, path, state](DialogHandle handle) {
        PrintJobActions actions;
        actions.submit = [context, sessionId, jobId, path, close = handle.close](const PrintJobState& chosen) {
          if (context) submitPrintJob(*context, sessionId, jobId, path, chosen);
          close({});
        };
        actions.cancel = [context, close = handle.close](const PrintJobState& chosen) {
          if (context) cancelPrintJob(*context, chosen);
          close({});
        };
        actions.saveSettingsChanged = [context](bool on) {
          if (!context) return;
          QCoro::Task<BridgeResult<bridge::Unit>> storing =
              mainSetLocalBoolOption(*context, "allow-printer-dialog-save", on);
        };
        return printJobDialog(*context, state, std::move(actions), handle.parent);
      });
}

}  // namespace vantor::ui
