// The root page of a file transfer window: one tab per peer, each holding a `FileManagerPage`.
// It opens the first tab from the launch arguments, adds (or selects) tabs handed over by
// "new_file_transfer", clears its tabs on "onDestroy", names the window after the selected peer
// and closes the window when its last tab is gone. The tab controller is registered in the
// window's registry so the window's other parts (the tab-close audit, the shell's tab events)
// find it. Every cross-window call is logged with "password" and "connToken" masked.
// GUI thread; the window context must outlive the page.
#pragma once

#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/desktop/pages/session_tab_page.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class FileManagerPage;
class PlatformFfi;
class WindowContext;

// "[FileTransfer] call " + method + " with args " + the masked arguments + " from window " +
// caller + " to " + this window.
QString fileTransferCallLogLine(const QString& method, const QVariant& arguments, int64_t fromWindow,
                                int64_t toWindow);

class FileManagerTabPage : public SessionTabPage {
 public:
  FileManagerTabPage(PlatformFfi& platform, QVariantMap params, QWidget* parent = nullptr);
  ~FileManagerTabPage() override;

  // The window's page, or null when it shows none.
  static FileManagerTabPage* of(WindowContext& window);

  FileManagerPage* page(const QString& peerId) const;

  // The cross-window method handler; always answers nothing.
  QCoro::Task<QVariant> handleCall(MethodCall call);
  // The window's close button: true when the window may close (its tabs are then gone).
  QCoro::Task<bool> handleWindowCloseButton();
  // A tab's close button: closes it unless its end-of-connection note is cancelled.
  QCoro::Task<> closeTab(QString peerId);

  // How the window comes to the front (the multi-window host's by default).
  std::function<void()> bringToFront;

 private:
  void addTab(const QVariantMap& params);
  void onSelected(const QString& key);

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
