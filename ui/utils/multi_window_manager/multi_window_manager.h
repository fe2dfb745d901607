// Which window a new session opens in, the registry of session windows by kind and of the
// windows shown to the user, calls to a window by kind, and closing every sub-window at exit.
//
// Every window has one manager. Only the main window's holds window ids: sessions are opened
// there, and session windows report being shown or hidden to it ("show", "hide"). A session
// window uses its manager to call the main window and to ask it for the other remote windows'
// coordinates. GUI thread; an operation can interleave with another wherever it waits, except
// that a request for a kind and peer waits until an earlier one for them is placed (so the second
// finds the first's window instead of making another).
#pragma once

#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/common/connection_request.h"
#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/models/remote_window_coords.h"

namespace vantor::ui {

class MultiWindowContext;

inline constexpr char kMultiWindowError[] = "MULTI_WINDOW_ERROR";

// "WindowType." followed by the kind's name.
QString windowTypeText(WindowType kind);
// 0 to 5 are the kinds of that number, any other number `kUnknown`.
WindowType windowTypeFromIndex(int64_t index);

// The outcome of a cross-window call: the called window's reply (any value, possibly null);
// absent when no window was called or a window already showed the session.
struct MultiWindowCallResult {
  std::optional<QVariant> reply;
};
using MultiWindowResult = bridge::BridgeResult<MultiWindowCallResult>;

// A session to open, as the connect paths give it.
struct SessionRequest {
  QString peerId = {};
  std::optional<bool> forceRelay = {};
  QString loginMethod = {};  // left out of the record when empty
  std::optional<QString> password = {};
  std::optional<bool> isSharedPassword = {};
  std::optional<QString> switchUuid = {};
  std::optional<QString> connToken = {};
  std::optional<bool> isRDP = {};
};
// The values of a connect path's request that a window record takes.
SessionRequest sessionRequestOf(const ConnectionRequest& request);

// The launch records: the argument of a new window and of the hand-over methods.
QString sessionRecord(WindowType kind, const SessionRequest& request);
QString terminalRecord(const SessionRequest& request);
// `screenRect` from left, top to right, bottom.
QString monitorRecord(int64_t kindNumber, const QString& peerId, int64_t tabWindowId, int64_t display,
                      int64_t displayCount, const std::optional<QRectF>& screenRect);
QString moveRecord(WindowType kind, const QString& peerId, int64_t tabWindowId, const QString& sessionId);

// What the manager uses of the rest of the shell. Unset hooks do nothing: tabs off, nothing
// restored or saved, the peer ID as title.
struct MultiWindowManagerHooks {
  // The local option "enable-open-new-connections-in-tabs".
  std::function<bool()> openNewConnectionsInTabs;
  std::function<QCoro::Task<>(WindowType kind, int64_t windowId, QString peerId)> restoreWindowPosition;
  // The error text, empty once saved.
  std::function<QCoro::Task<QString>(WindowType kind, int64_t windowId)> saveWindowPosition;
  std::function<QString(WindowType kind, QString peerId)> windowName;
};

// A placement under way, which later requests for its kind and peer wait for.
class PendingPlacement : public QObject {
  Q_OBJECT
 signals:
  void placed();
};

// As the connect paths' `SessionOpener`, a failure is logged and the request dropped.
class MultiWindowManager : public SessionOpener {
 public:
  using ActiveWindowListener = std::function<QCoro::Task<>()>;

  MultiWindowManager(MultiWindowContext& window, MultiWindowManagerHooks hooks);

  QCoro::Task<MultiWindowResult> newRemoteDesktop(SessionRequest request);
  QCoro::Task<MultiWindowResult> newFileTransfer(SessionRequest request);
  QCoro::Task<MultiWindowResult> newViewCamera(SessionRequest request);
  // `request.isRDP` is always set in the record (false when not given).
  QCoro::Task<MultiWindowResult> newPortForward(SessionRequest request);
  QCoro::Task<MultiWindowResult> newTerminal(SessionRequest request);
  QCoro::Task<MultiWindowResult> newSession(WindowType kind, QString method, SessionRequest request);

  QCoro::Task<> newRemoteDesktop(ConnectionRequest request) override;
  QCoro::Task<> newFileTransfer(ConnectionRequest request) override;
  QCoro::Task<> newViewCamera(ConnectionRequest request) override;
  QCoro::Task<> newPortForward(ConnectionRequest request) override;
  QCoro::Task<> newTerminal(ConnectionRequest request) override;

  // `display` -1 opens all `displayCount` displays; `screenRect` from left, top to right, bottom.
  QCoro::Task<MultiWindowResult> openMonitorSession(int64_t askingWindowId, QString peerId, int64_t display,
                                                    int64_t displayCount, std::optional<QRectF> screenRect,
                                                    int64_t kindNumber);
  QCoro::Task<MultiWindowResult> moveTabToNewWindow(int64_t sourceWindowId, QString peerId, QString sessionId,
                                                    WindowType kind);

  // The first active window of the kind, else its first window; `kMain` is always window 0.
  QCoro::Task<MultiWindowResult> call(WindowType kind, QString method, QVariant argument);

  QCoro::Task<> registerActiveWindow(int64_t windowId);
  QCoro::Task<> unregisterActiveWindow(int64_t windowId);
  // Refused (false) while the listeners are being notified.
  bool registerActiveWindowListener(ActiveWindowListener listener);

  // In the main window: the coordinate texts of the other shown remote windows.
  QCoro::Task<bridge::BridgeResult<QStringList>> getOtherRemoteWindowCoords(int64_t askingWindowId);
  // In a remote window: the other remote windows' coordinates, through the main window.
  QCoro::Task<bridge::BridgeResult<std::vector<RemoteWindowCoords>>> getOtherRemoteWindowCoordsFromMain();
  // This window's frame; none while it is hidden or has no size.
  std::optional<QRectF> currentFrame() const;

  QCoro::Task<> closeAllSubWindows();
  void clearWindowType(WindowType kind);
  std::vector<int64_t> findWindowsByType(WindowType kind) const;

  const std::set<int64_t>& activeWindows() const { return active_; }
  const std::set<int64_t>& inactiveWindows() const { return inactive_; }

 private:
  // Runs `placing` once no earlier request for `kind` and `peerId` is under way.
  QCoro::Task<MultiWindowResult> inTurn(WindowType kind, QString peerId, std::function<QCoro::Task<MultiWindowResult>()> placing);
  QCoro::Task<MultiWindowResult> placeNewSession(WindowType kind, QString method, SessionRequest request);
  QCoro::Task<MultiWindowResult> placeNewTerminal(SessionRequest request);
  QCoro::Task<MultiWindowResult> placeSession(bool openInTabs, WindowType kind, QString method, QString peerId,
                                              WindowType listKind, QString record, std::optional<QRectF> screenRect);
  QCoro::Task<bridge::BridgeResult<int64_t>> newSessionWindow(WindowType kind, QString peerId, QString record,
                                                              WindowType listKind, bool withScreenRect);
  // The boolean reply of `method` in window `id`; a reply of another type is an error.
  QCoro::Task<bridge::BridgeResult<bool>> askShown(int64_t id, QString method, QVariant argument);
  QCoro::Task<> closeWindows(WindowType kind);
  QCoro::Task<> open(QCoro::Task<MultiWindowResult> opening, QString what);
  QCoro::Task<> notify();
  std::vector<int64_t>* idsOf(WindowType kind);

  MultiWindowContext& window_;
  MultiWindowManagerHooks hooks_;
  std::map<WindowType, std::vector<int64_t>> ids_;
  std::set<int64_t> active_;
  std::set<int64_t> inactive_;
  std::vector<ActiveWindowListener> listeners_;
  int notifying_ = 0;  // notifications running
  std::map<std::pair<WindowType, QString>, std::shared_ptr<PendingPlacement>> pending_;
};

// A remote window's other remote windows as its manager reaches them, for the sessions' drags
// and pans that leave the window. Registered in the window's registry; the manager outlives it.
class ManagedOtherRemoteWindows final : public OtherRemoteWindows {
 public:
  explicit ManagedOtherRemoteWindows(MultiWindowManager& manager) : manager_(manager) {}
  QCoro::Task<bridge::BridgeResult<std::vector<RemoteWindowCoords>>> coordsFromMain() override {
    return manager_.getOtherRemoteWindowCoordsFromMain();
  }
  std::optional<QRectF> currentFrame() override { return manager_.currentFrame(); }

 private:
  MultiWindowManager& manager_;
};

}  // namespace vantor::ui
