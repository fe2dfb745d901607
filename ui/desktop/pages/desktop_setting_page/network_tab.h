// The Network settings tab: the ID/relay server, the proxy of outgoing connections, WebSocket,
// the insecure TLS fallback and the UDP switch, locked in an installed application until the
// user unlocks it. Also the proxy dialog. GUI thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "ui/desktop/pages/desktop_setting_page/rebuilt_tab.h"

namespace vantor::ui {

class UserModel;
class WindowContext;

// The part of a proxy text the core checks: after the first "://" (up to a second one), or all.
QString proxyAddressToTest(const QString& proxy);
// Reads the proxy and asks for a new one; an unusable address keeps asking.
QCoro::Task<> changeSocks5Proxy(WindowContext& window);

class NetworkTab : public RebuiltTab {
  Q_OBJECT
 public:
  // `user`: the account a changed API server signs out.
  NetworkTab(WindowContext& window, UserModel* user, QWidget* parent = nullptr);
  ~NetworkTab() override;
  bool locked() const { return locked_; }

 private:
  void build() override;
  QWidget* networkCard();

  WindowContext& window_;
  UserModel* user_;
  bool locked_ = false;
};

}  // namespace vantor::ui
