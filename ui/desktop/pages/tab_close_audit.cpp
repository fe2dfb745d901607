// Closing a session tab of a tab window: the end-of-connection note of the tab's session, when
// it is due. The session is the tab page's; a tab without one closes without a note.
#include <QDebug>

#include "ui/common/widgets/audit_dialogs.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/session_shortcut_actions.h"

namespace vantor::ui {

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController& controller) {
  std::shared_ptr<FFI> session;
  QString failure;
  bool found = false;
  for (const TabInfo& tab : controller.tabs()) found = found || tab.key == peerId;
  if (!found) {
    failure = "no tab " + peerId;
  } else if (auto* page = dynamic_cast<RemotePage*>(controller.pageByKey(peerId))) {
    session = page->ffi();
    if (!session) failure = "the tab " + peerId + " has no session";
  } else if (auto* files = dynamic_cast<FileManagerPage*>(controller.pageByKey(peerId))) {
    session = files->ffi();
    if (!session) failure = "the tab " + peerId + " has no session";
  } else {
    failure = "the tab " + peerId + " has no session page";
  }
  if (!session) {
    qDebug().noquote() << "Failed to show audit dialog: " + failure;
    co_return false;
  }
  QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(std::move(session), std::nullopt);
  co_return co_await asking;
}

}  // namespace vantor::ui
