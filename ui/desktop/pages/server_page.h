// The connection manager's window: "Waiting" while nobody connects, then one tab per incoming
// connection with its card (who, what kind of session, state and time, permissions, and the
// buttons that accept, refuse, disconnect or close it) and, when the window is wide enough, the
// chat or the file-transfer log of the selected connection beside it. Everything comes from the
// window's `ServerModel`; every decision goes to the core. Buttons ignore a click that comes
// within 120 ms of a click of the remote user, so the remote side cannot press them through
// remote control. GUI thread.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/models/native_model/observable.h"
#include "ui/models/server_model.h"
#include "ui_multi_window/desktop_multi_window.h"

class QLabel;
class QMenu;
class QStackedWidget;

namespace vantor::ui {

class DesktopTab;
class FFI;
class PlatformFfi;

// The card column keeps 300 px and gives up at most 50 px when the window is slightly narrower
// than its nominal size; the side page takes the rest when the window is wider than 300.
struct CmWidths {
  int card = 0;
  int side = 0;
};
CmWidths cmWidths(int available);

// Runs `action` unless the remote user clicked within 120 ms before the local click; at once
// when "allow-remote-cm-modification" is on.
QCoro::Task<> checkClickTime(WindowContext& window, int connId, std::function<void()> action);

// The voice call's input devices as a menu at `globalPos` (one radio line per device, the
// current one marked); choosing one makes it the call's input. With no device it shows the
// "no_audio_input_device_tip" box instead and answers null. The menu deletes itself when closed.
QCoro::Task<QMenu*> showCmAudioInputMenu(WindowContext& window, QWidget* parent, QPoint globalPos);

// One connection's card, rebuilt whenever the model changes.
class ConnectionCard : public QWidget {
  Q_OBJECT
 public:
  ConnectionCard(WindowContext& window, ServerModel& model, int connId, QWidget* parent = nullptr);
  int connId() const { return connId_; }
  int elapsedSeconds() const { return elapsed_; }
  // The elapsed time as hours:minutes:seconds, each part at least two digits.
  static QString elapsedText(int seconds);

 private:
  void rebuild();
  void run(std::function<void()> action);

  WindowContext& window_;
  ServerModel& model_;
  int connId_;
  int elapsed_ = 0;
  QWidget* body_ = nullptr;
  UiTimer second_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~ConnectionCard() override { *alive_ = false; }
};

class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  ConnectionManager(WindowContext& window, ServerModel& model, QWidget* parent = nullptr);
  // Whether the window closes: with two tabs or more, after the user confirmed when
  // "enable-confirm-closing-tabs" is on.
  QCoro::Task<bool> handleWindowCloseButton();
  CmWidths widths() const { return widths_; }
  QWidget* sidePage() const { return side_; }
  DesktopTab* tabBar() const { return tabBar_; }
  // Local pointer input refused over the cards or the side page while the remote user moves
  // the mouse; neither is ever set under "allow-remote-cm-modification".
  Observable<bool>& cardBlocked() { return cardBlocked_; }
  Observable<bool>& sidePageBlocked() { return sidePageBlocked_; }
  // Evaluates both flags again, as when the application comes back to the foreground.
  void recheckBlocks();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void onSelected(const QString& key);
  void layoutColumns();
  void showSidePage();
  void setChatHooks();
  QWidget* tabLabel(const QString& key, const QString& label);

  WindowContext& window_;
  ServerModel& model_;
  Observable<bool> cardBlocked_{false};
  Observable<bool> sidePageBlocked_{false};
  bool blockable_ = true;
  QStackedWidget* views_;
  QWidget* waiting_;
  QWidget* tabsView_;
  DesktopTab* tabBar_ = nullptr;
  QWidget* side_ = nullptr;
  // The blocks around the tabs and the side page, or the two themselves when nothing blocks.
  QWidget* cardHolder_ = nullptr;
  QWidget* sideHolder_ = nullptr;
  QPointer<QWidget> sideContent_;
  // The connection and kind of page the side page shows, so that a model change that keeps
  // them does not rebuild it (and take the chat input's focus).
  std::optional<std::pair<int, bool>> sideShown_;
  CmWidths widths_;
};

// The root of the "--cm" window.
class DesktopServerPage : public QWidget, public MultiWindowListener {
  Q_OBJECT
 public:
  // With `platform`, the page makes the window's global bundle unless the registry holds one (the
  // window's page before this one made it): the session object whose chat, file log and
  // connection events the window's global event stream reaches (the stream's fallback points at
  // its dispatcher). Without one it uses a bundle already in the registry. The bundle stays in
  // the registry when the page goes; its owner removes it before `platform` goes.
  explicit DesktopServerPage(WindowContext& window, QWidget* parent = nullptr, PlatformFfi* platform = nullptr);
  ~DesktopServerPage() override;
  ConnectionManager* manager() const { return manager_; }
  // The window is closing: every connection is closed by the operator, then the program ends.
  void onWindowClose() override;

 private:
  QCoro::Task<> closeAndTerminate();
  WindowContext* window_;
  QPointer<WindowContext> windowAlive_;
  ConnectionManager* manager_;
};

}  // namespace vantor::ui
