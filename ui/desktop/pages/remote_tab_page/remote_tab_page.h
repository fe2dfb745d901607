// The root page of a remote desktop window: one tab per remote session, each holding a
// `RemotePage`. It opens the first tab from the window's launch parameters, adds tabs that other
// windows hand over ("new_remote_desktop"), answers the other cross-window calls, closes a tab's
// session in the core when the tab closes (not when it moves to another window) and closes the
// window when its last tab is gone. The tab controller is registered in the window's registry,
// so the window's other parts (the shortcut actions, the shell's tab events) find it.
//
// Every cross-window call is logged with "password" and "connToken" masked, and after each call
// but the read-only ones the window's remote count follows the number of tabs. GUI thread; the
// window context and its registry must outlive the page.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/widgets/toolbar_entries.h"
#include "ui/desktop/pages/session_tab_page.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class PlatformFfi;
class RemotePage;
class WindowContext;
class WindowFrames;
class WindowPositions;

// The connection icon's tooltip: the kind of connection (with the stream type in parentheses,
// "Relay" shown as "TCP"), a line break, then "Fingerprint:", a line break and the fingerprint
// ("N/A" when empty). A fingerprint longer than 40 characters is broken after its 39th character;
// the 40th, a separator, is left out.
QString connectionTooltip(bool secure, bool direct, const QString& streamType, const QString& fingerprint,
                          const std::function<QString(const QString&)>& translate);
// The connection icon of a ready connection: "assets/" + secure type + direct type + ".svg".
QString connectionIconPath(const QString& secureType, const QString& directType);

// A remote tab's label: the connection icon (18 x 18, 5 to its right, with the tooltip above)
// once the connection is ready, the label text and the peer's unread chat badge 4 to its right.
// It follows the peer's connection type, fingerprint and unread count as they change. Presses
// go on to the tab it sits in (a right click opens the tab's menu there).
class ConnectionTabLabel : public QWidget {
 public:
  ConnectionTabLabel(WindowContext& window, QString peerId, const QString& label, QWidget* parent = nullptr);
  QLabel* connectionIcon() const { return icon_; }

 private:
  void refresh();

  WindowContext& window_;
  QString peerId_;
  QLabel* icon_;
  std::vector<Subscription> workers_;
};

// The one-entry menu rows of a tab's menu that send a key sequence to the peer.
struct RemoteMenuEntry {
  static TTextMenu insertLock(WindowContext& window, QUuid sessionId, std::function<void()> dismiss);
  static TTextMenu insertCtrlAltDel(WindowContext& window, QUuid sessionId, std::function<void()> dismiss);
};

class ConnectionTabPage : public SessionTabPage {
 public:
  static constexpr int kCloseRounds = 20;
  static constexpr Millis kCloseRoundDelay{100};

  // `positions`: the window's saved frames, for placing it on a new connection's screen; none
  // leaves the window where it is.
  ConnectionTabPage(PlatformFfi& platform, QVariantMap params, WindowPositions* positions = nullptr,
                    QWidget* parent = nullptr);
  ~ConnectionTabPage() override;

  // The page of the window, or null when the window shows none.
  static ConnectionTabPage* of(WindowContext& window);

  RemotePage* remotePage(const QString& peerId) const;
  // A camera view window (its tabs show the peers' cameras) rather than a remote desktop one.
  bool isCamera() const { return camera_; }
  ui::WindowType windowType() const { return camera_ ? ui::WindowType::kViewCamera : ui::WindowType::kRemoteDesktop; }

  // The cross-window method handler.
  QCoro::Task<QVariant> handleCall(MethodCall call);

  // Closes the peer's tab unless the user cancels its end-of-connection note.
  void closeTabWithNote(const QString& peerId);

  // The window's close button: true when the window may close (its tabs are then gone).
  QCoro::Task<bool> handleWindowCloseButton();
  // Sets the window's remote count to the number of tabs and gives it.
  int updateRemoteCount();

  // The rows of the peer's tab menu, from the state of this moment; `dismiss` closes the menu.
  std::vector<TTextMenu> tabMenuEntries(const QString& peerId, std::function<void()> dismiss);
  // The tab's right-click menu, or null while the peer information has not arrived.
  QMenu* tabMenu(const QString& peerId);
  // The tooltip of the peer's connection icon; empty while the connection is not ready.
  QString connectionTooltipOf(const QString& peerId) const;

  // Whether the window is hidden (the multi-window host's by default); for tests.
  std::function<bool()> windowHidden;

 private:
  void addTab(const QVariantMap& params);
  void onSelected(const QString& key);
  void onClosingNotice(const TabInfo& tab);
  void onRemoveId(const QString& key);
  // Every tab gone (their sessions closed) without closing the window: the window closes itself.
  void clearTabs();
  // The peer's window-wide states and the remote count, once its tab is gone.
  void forgetPeer(const QString& key);
  QCoro::Task<> loopCloseWindow();
  QCoro::Task<QVariant> answer(const MethodCall& call);
  QVariant cachedSessionData(const QVariantMap& request);
  QVariant remoteWindowCoords();
  QString tr(const QString& key) const;
  void applyBorder(double width);

  bool camera_ = false;
  std::unique_ptr<WindowFrames> frames_;
  QWidget* relativeMouseHint_ = nullptr;
  Subscription borderWorker_;
  bool openedOnScreen_ = false;
  bool closingWindow_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
