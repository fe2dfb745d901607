// The root page of a port-forward window: one tab per peer, each a `PortForwardPage`. It opens
// the first tab from the window's launch record, adds tabs for peers that other windows hand over
// ("new_port_forward"), answers "onDestroy" and closes the window when its last tab is gone. Its
// close button removes every tab without asking. The tab controller is registered in the
// window's registry. GUI thread; the window context must outlive the page.
#pragma once

#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class DesktopTab;
class MultiWindowManager;
class PlatformFfi;
class PortForwardPage;
class StateGlobal;
class WindowContext;

class PortForwardTabPage : public QWidget {
 public:
  // `manager`: the window's, for the bar's "New Connection" button; none shows no button.
  PortForwardTabPage(PlatformFfi& platform, QVariantMap params, MultiWindowManager* manager = nullptr,
                     QWidget* parent = nullptr);
  ~PortForwardTabPage() override;

  static PortForwardTabPage* of(WindowContext& window);

  // The integer under "windowId" of the launch record, else the window's own id.
  int64_t windowId() const;
  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tabBar() const { return tabBar_; }
  PortForwardPage* page(const QString& peerId) const;

  QCoro::Task<QVariant> handleCall(MethodCall call);
  // Removes every tab; the window may close.
  QCoro::Task<bool> handleWindowCloseButton();

  // How the window closes itself (its host's close by default); for tests.
  std::function<void()> closeWindow;

 private:
  void addTab(const QVariantMap& params);
  void onSelected(const QString& key);
  void toFront();

  PlatformFfi& platform_;
  WindowContext& window_;
  QVariantMap params_;
  std::shared_ptr<DesktopTabController> controller_;
  std::shared_ptr<StateGlobal> state_;
  DesktopTab* tabBar_ = nullptr;
};

}  // namespace vantor::ui
