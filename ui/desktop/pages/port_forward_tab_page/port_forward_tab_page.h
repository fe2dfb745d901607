// The root page of a port-forward window: one tab per peer, each a `PortForwardPage`. It opens
// the first tab from the window's launch record, adds tabs for peers that other windows hand over
// ("new_port_forward"), answers "onDestroy" and closes the window when its last tab is gone. Its
// close button removes every tab without asking. The tab controller is registered in the
// window's registry. GUI thread; the window context must outlive the page.
#pragma once

#include <QVariant>

#include <qcoro/qcorotask.h>

#include "ui/desktop/pages/session_tab_page.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class MultiWindowManager;
class PlatformFfi;
class PortForwardPage;
class WindowContext;

class PortForwardTabPage : public SessionTabPage {
 public:
  // `manager`: the window's, for the bar's "New Connection" button; none shows no button.
  PortForwardTabPage(PlatformFfi& platform, QVariantMap params, MultiWindowManager* manager = nullptr,
                     QWidget* parent = nullptr);
  ~PortForwardTabPage() override;

  static PortForwardTabPage* of(WindowContext& window);

  PortForwardPage* page(const QString& peerId) const;

  QCoro::Task<QVariant> handleCall(MethodCall call);
  // Removes every tab; the window may close.
  QCoro::Task<bool> handleWindowCloseButton();

 private:
  void addTab(const QVariantMap& params);
  void onSelected(const QString& key);
};

}  // namespace vantor::ui
