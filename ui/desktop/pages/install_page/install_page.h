// The page of the install window ("--install"): one tab, "install", whose body gathers the
// installation folder and options, shows the licence agreement, checks the folder before
// installing (ui/desktop/widgets/install_directory.h) and hands folder and options to the core,
// which does the installing and reports nothing back: once started, the page stays in its
// progress state. The page's tab controller is the window's shared one while the page lives.
// Closing the window ends the program: this process shows no other window. GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui_multi_window/desktop_multi_window.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vantor::ui {

class DesktopTab;
class DesktopTabController;
class InstallDirectoryWarning;
class StateGlobal;
class WindowContext;

// What the installation is told of the chosen options: " startmenu", " desktopicon" and
// " printer" for the chosen ones, in this order; nothing chosen is the empty text.
QString installOptionText(bool startMenuShortcuts, bool desktopIcon, bool printer);

class InstallPageBody : public QWidget, public MultiWindowListener {
 public:
  // The longest wait for the core to say whether the printer is installed.
  static constexpr Millis kPrinterCheckLimit{5000};

  explicit InstallPageBody(WindowContext& window, QWidget* parent = nullptr);
  ~InstallPageBody() override;

  Observable<bool>& startMenuShortcuts() { return startMenuShortcuts_; }
  Observable<bool>& desktopIcon() { return desktopIcon_; }
  Observable<bool>& printer() { return printer_; }
  Observable<bool>& progressShown() { return progressShown_; }
  Observable<bool>& buttonsEnabled() { return buttonsEnabled_; }
  Observable<bool>& cancelEnabled() { return cancelEnabled_; }
  QLineEdit* pathField() const { return path_; }
  // The warning for the path in the field; made again whenever the text changes.
  InstallDirectoryWarning* directoryWarning() const { return warning_; }

  // "Accept and Install": nothing while the buttons are disabled; otherwise the folder is
  // checked (the user may be asked) and the installation starts.
  QCoro::Task<> install();
  // "Change Path": the chosen folder with the application's name as its last element.
  QCoro::Task<> changePath();

  void onWindowClose() override;

 private:
  QCoro::Task<> loadPrinterStatus();
  QCoro::Task<> startInstallation(QString path);
  QCoro::Task<> runWithoutInstall();
  void showDirectoryWarning(const QString& path);
  QWidget* buildAgreement();
  QWidget* buildButtons();

  WindowContext& window_;
  Observable<bool> startMenuShortcuts_{true};
  Observable<bool> desktopIcon_{true};
  Observable<bool> printer_{false};
  Observable<bool> progressShown_{false};
  Observable<bool> buttonsEnabled_{true};
  Observable<bool> cancelEnabled_{true};
  QLineEdit* path_;
  QVBoxLayout* warningSlot_;
  InstallDirectoryWarning* warning_ = nullptr;
  QProgressBar* progress_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

class InstallPage : public QWidget {
 public:
  // Without `state` (a window whose side of the core is not up) the body shows without the tab bar.
  InstallPage(WindowContext& window, StateGlobal* state, QWidget* parent = nullptr);
  ~InstallPage() override;

  InstallPageBody* body() const { return body_; }
  // Null without a state.
  DesktopTab* tabBar() const { return tabBar_; }

 private:
  WindowContext& window_;
  std::shared_ptr<DesktopTabController> controller_;
  QPointer<InstallPageBody> body_;
  DesktopTab* tabBar_ = nullptr;
};

}  // namespace vantor::ui
