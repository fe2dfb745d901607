// The root page of a terminal window: one tab per remote terminal, keyed "<peer id>_<terminal
// id>". Tabs of one peer share that peer's terminal session; tabs of several peers may share the
// window. The page opens the first tab from the launch record, adds tabs on "new_terminal", on
// its shortcuts, its add button and its tab menu, reopens persistent terminals on
// "restore_terminal_sessions", and decides on every close whether the remote terminal behind the
// tab ends or stays for a later reconnect ("terminal-persistent"). It owns the window's
// clipboard-write notice. GUI thread; the window context must outlive the page.
//
// Keys are those of a terminal user on Linux: Control must reach the shell, so the window's own
// shortcuts are Ctrl+Shift+T (new tab), Ctrl+Shift+W (close the tab, only with more than one),
// Ctrl+PageUp / Ctrl+PageDown (previous / next tab) and Alt+1 ... Alt+9 (tab 1 ... 9).
#pragma once

#include <QMenu>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/desktop/pages/session_tab_page.h"
#include "ui/desktop/pages/terminal_tab_page/terminal_clipboard_notice.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class FFI;
class PlatformFfi;
class WindowContext;
struct TerminalTabIds;

// The credentials a terminal tab connects with; a new tab of a peer copies its first tab's.
struct TerminalConnectionParams {
  QString peerId;
  QString password;
  QString loginMethod;
  bool isSharedPassword = false;
  bool forceRelay = false;
  std::optional<QString> connToken;
};

// (peer id, terminal id) of a tab key split at its last underscore; none (logged) when that
// underscore is missing or first, or the tail is not an integer.
std::optional<std::pair<QString, int>> parseTerminalTabKey(const QString& key);
QString terminalTabKey(const QString& peerId, int terminalId);

// What the tab page needs of the shared terminal connections and of the pages in its tabs. The
// window's real one builds terminal pages over the peer's shared session; tests give fakes.
class TerminalTabBackend {
 public:
  struct PageArgs {
    TerminalConnectionParams connection;
    DesktopTabController* tabs = nullptr;
    QString tabKey;
    int terminalId = 0;
    // Empty when the window cannot handle clipboard-write requests (no notice is then offered).
    std::function<void(QString text)> onClipboardWriteBlocked;
    std::function<void()> onClipboardWriteSucceeded;
  };
  virtual ~TerminalTabBackend() = default;
  virtual QWidget* createPage(PageArgs args) = 0;
  // The credentials of a page this backend built; none for any other widget.
  virtual std::optional<TerminalConnectionParams> connectionOf(QWidget* page) = 0;
  // The peer's shared session, closed or not; null when there is none.
  virtual std::shared_ptr<FFI> existingConnection(const QString& peerId) = 0;
  // Whether a terminal model of `terminalId` is registered on the peer's session.
  virtual bool hasTerminalModel(const QString& peerId, int terminalId) = 0;
  // Ends the remote terminal of the model registered under `terminalId`, when there is one.
  virtual QCoro::Task<> closeTerminal(const QString& peerId, int terminalId) = 0;
  // The window's clipboard-notice bookkeeping; none: clipboard-write requests are never offered.
  virtual std::unique_ptr<TerminalNoticeCoordinator> makeNoticeCoordinator() { return nullptr; }
};

class TerminalTabPage : public SessionTabPage {
 public:
  static constexpr Millis kRestoreSpacing{300};
  static constexpr Millis kBatchCloseLimit{4000};

  // `backend`: taken over. `manager`-less windows work too (no restore of positions here: the
  // shell places the window).
  TerminalTabPage(PlatformFfi& platform, QVariantMap params, std::unique_ptr<TerminalTabBackend> backend,
                  QWidget* parent = nullptr);
  ~TerminalTabPage() override;

  static TerminalTabPage* of(WindowContext& window);

  int nextTerminalId() const;
  TerminalClipboardNotice& clipboardNotice() { return *notice_; }
  TerminalTabBackend& backend() { return *backend_; }

  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer();
  QCoro::Task<> restoreSessions(QString arguments);
  QCoro::Task<> closeTab(QString key);
  QCoro::Task<> closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount = std::nullopt,
                                             bool persistAll = false);
  QCoro::Task<> closeAllTabs();
  QCoro::Task<> closeWindowFromConnection();
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<QVariant> handleCall(MethodCall call);

  // The window's shortcuts: true when the key was handled (it then goes no further).
  bool handleKey(int key, Qt::KeyboardModifiers modifiers);
  // The tab menu of a tab key; empty for a key that does not parse. Taken over by the caller.
  QMenu* tabMenu(const QString& key);
  // The label of a peer's terminal: its "alias" option, else the peer id, " #" and the id.
  QString tabLabel(const QString& peerId, int terminalId) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The theme's card colour inside a 1 px border in its border colour, read at each paint so a
  // change of light or dark mode shows at once.
  void paintEvent(QPaintEvent* event) override;

 private:
  TabInfo createTerminalTab(const TerminalConnectionParams& connection, int terminalId);
  // Adds the tab of the terminal, or selects it when it is open already.
  void addTab(const TerminalConnectionParams& connection, int terminalId);
  // The counter's next terminal id that has no tab of the peer open; the counter moves past it.
  int freeTerminalId(const QString& peerId);
  void onSelected(const QString& key);
  void onRemoveId();
  int peerTabCount(const QString& peerId) const;
  std::optional<QString> selectedKey() const;
  bool persistent(const QString& peerId);
  // The user may choose whether terminals write the clipboard, or has allowed it already.
  bool canHandleClipboardWriteRequest();
  bool canWriteTerminalClipboard(const TerminalTabSource& source);
  QString tr(const QString& key) const;

  std::unique_ptr<TerminalTabBackend> backend_;
  std::unique_ptr<TerminalClipboardNotice> notice_;
  std::shared_ptr<TerminalTabIds> ids_;
  QSet<QString> closingKeys_;
  bool closingAll_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
