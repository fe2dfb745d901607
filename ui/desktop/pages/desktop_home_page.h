// The main window's home page: on the left this machine's ID and one-time password with the
// status and help cards, on the right the connection page. A one-second refresh on the window's
// clock (first run at once) fetches the ID, the core's last error, the option "stop-service"
// (shared under the tag "stop-service" while the page lives) and the permissions the user went
// to configure; a change rebuilds the left pane. An incoming-only build has no right side and
// fits its window to the left pane. GUI thread.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ui/common/formatter/id_text_editing.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

class QScrollArea;

namespace vantor::ui {

class WindowContext;
struct ServiceStopped;

// The one help card the left pane shows, the first that applies.
enum class HelpCard { kNone, kError, kScreenRecording, kAccessibility, kInputMonitoring, kInstallDaemon, kQuit };
struct HelpCardState {
  QString error;
  bool outgoingOnly = false;
  bool incomingOnly = false;
  bool screenRecording = true;
  bool processTrusted = true;
  bool inputMonitoring = true;
  bool serviceStopped = false;
  bool installed = false;
  bool daemonInstalled = true;
};
HelpCard chooseHelpCard(const HelpCardState& state);

class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  static constexpr Millis kRefreshPeriod{1000};
  static constexpr Millis kWindowSizeDelay{300};

  // Unset hooks take the main window's own behaviour.
  struct Hooks {
    // The right side; the default is a peer ID field with Connect (`idField`, `connectRequested`).
    std::function<QWidget*(QWidget* parent)> connectionPage;
    // The online-status line under an incoming-only build's left pane; `changed` is to be run
    // each time its text changes. None when unset.
    std::function<QWidget*(QWidget* parent, std::function<void()> changed)> onlineStatus;
    // Settings at their General page (the ID board's menu button).
    std::function<void()> openSettings;
    // The incoming-only build's window size (its page's size plus the frame).
    std::function<void(QSize)> resizeWindow;
    // Whether the main window shows its home tab.
    std::function<bool()> isInHomePage;
    // The incoming-only build's "Quit".
    std::function<void()> quit;
  };

  explicit DesktopHomePage(WindowContext& window, Hooks hooks = {}, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  // The default right side's ID field; with another right side, the registered field.
  QLineEdit* idField() const;
  QWidget* leftPane() const { return leftPane_; }
  const QString& systemError() const { return systemError_; }
  bool serviceStopped() const;
  // The size last given to the incoming-only window (280 by 300 at first).
  QSize rememberedHomeSize() const { return homeSize_; }
  // Draws the left pane again at the loop's next turn (a control there may be the one asking).
  void rebuild();

 signals:
  // Connect pressed (or Enter in the default field) with the field's text.
  void connectRequested(const QString& id);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Watches {
    bool screenRecording = false;
    bool accessibility = false;
    bool inputMonitoring = false;
  };

  QWidget* defaultConnectionPage(QWidget* parent);
  void buildLeftPane();
  QWidget* idBoard(QWidget* parent);
  QWidget* passwordBoard(QWidget* parent);
  QWidget* helpCards(QWidget* parent);
  QWidget* card(QWidget* parent, const QString& title, const QString& text, const QString& button,
                std::function<void()> action, bool withHelp);
  void refresh();
  void scheduleWindowSize();
  void updateWindowSize();

  WindowContext& window_;
  Hooks hooks_;
  bool incomingOnly_ = false;
  bool outgoingOnly_ = false;
  QString systemError_;
  std::shared_ptr<ServiceStopped> service_;
  Watches watches_;
  Observable<bool> block_{false};
  QWidget* leftBox_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* leftPane_ = nullptr;  // the column inside the scroll area, made again on each rebuild
  QPointer<QLineEdit> defaultField_;
  QSize homeSize_{280, 300};
  bool rebuildQueued_ = false;
  UiTimer refreshTimer_;
  UiTimer sizeTimer_;
  std::vector<Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
