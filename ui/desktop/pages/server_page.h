// The connection manager's window: "Waiting" while nobody connects, then one tab per incoming
// connection with its card (who, what kind of session, state and time, permissions, and the
// buttons that accept, refuse, disconnect or close it) and, when the window is wide enough, the
// chat or the file-transfer log of the selected connection beside it. Everything comes from the
// window's `ServerModel`; every decision goes to the core. Buttons ignore a click that comes
// within 120 ms of a click of the remote user, so the remote side cannot press them through
// remote control. GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/models/server_model.h"
#include "ui_multi_window/desktop_multi_window.h"

class QLabel;
class QStackedWidget;

namespace vantor::ui {

class DesktopTab;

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

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void onSelected(const QString& key);
  void layoutColumns();
  void showSidePage();

  WindowContext& window_;
  ServerModel& model_;
  QStackedWidget* views_;
  QWidget* waiting_;
  QWidget* tabsView_;
  DesktopTab* tabBar_ = nullptr;
  QWidget* side_ = nullptr;
  QPointer<QWidget> sideContent_;
  CmWidths widths_;
};

// The root of the "--cm" window.
class DesktopServerPage : public QWidget, public MultiWindowListener {
  Q_OBJECT
 public:
  explicit DesktopServerPage(WindowContext& window, QWidget* parent = nullptr);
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
