// The one door through which any window opens a session. In the main window a request goes to
// the window manager; in any other window it becomes the cross-window call "connect" to the
// main window. No session opens without an account where the account server asks for one.
// GUI thread of the calling window.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ui/common/connection_request.h"
#include "ui/common/widgets/login.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

class WindowContext;

// Whether the current user may open a session. Accounts count only with an API server
// configured (there is none built in) and not under "disable-account"; then a logged-in user
// is refreshed first and the login dialog asked for when nobody is logged in.
class AccountGate {
 public:
  AccountGate(bridge::Bridge& bridge, UserModel& user, LoginDialog& login)
      : bridge_(bridge), user_(user), login_(login) {}
  QCoro::Task<bool> admits();

 private:
  bridge::Bridge& bridge_;
  UserModel& user_;
  LoginDialog& login_;
};

class Connector {
 public:
  struct Window {
    bool isMain = false;
    // Main window: its peer ID fields take the formatted ID.
    std::function<void(const QString&)> showIdInFields;
    // Main window: the window manager.
    SessionOpener* opener = nullptr;
    // Other windows: the cross-window call "connect" to the main window.
    std::function<QCoro::Task<>(QVariantMap)> callMainConnect;
  };
  Connector(bridge::Bridge& bridge, AccountGate& gate, Window window)
      : bridge_(bridge), gate_(gate), window_(std::move(window)) {}

  // Completes when the request has been handed on; an empty ID does nothing. `context` (may be
  // null) is the calling control: its window's focus is given up at the end unless it holds it.
  QCoro::Task<> connect(QWidget* context, ConnectionRequest request);

 private:
  bridge::Bridge& bridge_;
  AccountGate& gate_;
  Window window_;
};

// `connect` from a window's own code that holds no `Connector` (a session's models, the
// toolbar): through the window's own account gate, then the cross-window call "connect" to the
// main window. In the main window, its own `Connector` (in its registry) takes it. Completes
// once the main window has placed the request; a main window that does not answer is logged.
QCoro::Task<> connectFromWindow(WindowContext& window, ConnectionRequest request);

}  // namespace vantor::ui
