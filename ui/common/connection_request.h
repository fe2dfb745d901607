// The request through which every window opens a session, and its placement: which of the
// window manager's openers takes it and which of its values reach that opener. GUI thread.
#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vantor::ui {

struct ConnectionRequest {
  // As typed; the core reads its suffixes ("/r", a part after "@", "?key=").
  QString id;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  bool forceRelay = false;
  std::optional<QString> connToken;
  // Empty for a password login; "request-approval" asks the peer's user.
  QString loginMethod;
  QString switchUuid;  // remote desktop only, from a link

  // The map of the cross-window call "connect"; absent values are null.
  QVariantMap toConnectCall() const;
  // Reads that map; missing or mistyped values keep their defaults.
  static ConnectionRequest fromConnectCall(const QVariantMap& call);
};

// The main window's window manager, as the connect path and the links see it. Each opener gets
// the request with only the values that kind of window takes.
class SessionOpener {
 public:
  virtual ~SessionOpener() = default;
  virtual QCoro::Task<> newRemoteDesktop(ConnectionRequest request) = 0;
  virtual QCoro::Task<> newFileTransfer(ConnectionRequest request) = 0;
  virtual QCoro::Task<> newViewCamera(ConnectionRequest request) = 0;
  // `request.isRDP` says which mode.
  virtual QCoro::Task<> newPortForward(ConnectionRequest request) = 0;
  virtual QCoro::Task<> newTerminal(ConnectionRequest request) = 0;
};

// Opens exactly one window or tab: file transfer, camera, port forward (RDP or tunnel),
// terminal, else remote desktop, the first that the request asks for. The remote desktop gets
// no connection token.
QCoro::Task<> connectMainDesktop(SessionOpener& opener, ConnectionRequest request);

}  // namespace vantor::ui
