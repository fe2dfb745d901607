// Until the tab window's closing audit dialog is in: never cancelled.
#include "ui/models/session_shortcut_actions.h"

namespace vantor::ui {

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString, DesktopTabController&) { co_return false; }

}  // namespace vantor::ui
