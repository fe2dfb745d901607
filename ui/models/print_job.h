// An incoming print job ("printer_request"): the print dialog on the user's printer options, the
// answer to the core on OK and the options the choice is remembered in. Cancel answers nothing.
// GUI thread.
#pragma once

#include <QUuid>
#include <QVariantMap>

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;
struct PrintJobState;

// The event's "id" and "path" go back with the chosen printer. The dialog shows through
// `dialogs`, the session's view of the window's dialog manager.
void onPrinterRequest(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs, const QVariantMap& event);

// The printer (empty: the default one) to the core; the choice stored when asked to.
void submitPrintJob(WindowContext& window, QUuid sessionId, int jobId, const QString& path,
                    const PrintJobState& state);
// "Don't show this again" stores "dismiss".
void cancelPrintJob(WindowContext& window, const PrintJobState& state);

}  // namespace vantor::ui
