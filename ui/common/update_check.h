// The main window's update check and the software-update link query. `start` asks the core's
// "qv-update-check" 15 s after it was called, then every hour, and when the window gets the
// focus or the application becomes active again (only after the first check, and at most once
// per 600 s counted from the last check's start). A published update is offered in a dialog
// over the window, or demanded when the running build may no longer be used (no "Later",
// Escape and the mask do nothing, the window comes to the front). "Update" runs the core's
// "qv-update-install" behind a progress dialog and reports a failure in a dialog of its own.
// One per window context (only the main window starts it), on the window's clock; GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "ui/models/native_model/ui_clock.h"
#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class MultiWindowContext;
class PlatformFfi;

class UpdateCheck : public QObject, public MultiWindowListener {
  Q_OBJECT
 public:
  static constexpr Millis kFirstCheck{15'000};
  static constexpr Millis kCheckPeriod{3'600'000};
  static constexpr Millis kActivationInterval{600'000};
  static constexpr Millis kLinkQueryDelay{1'000};

  explicit UpdateCheck(WindowContext& window);
  ~UpdateCheck() override;
  // The window's, made on first use.
  static UpdateCheck& of(WindowContext& window);

  // Listens for "check_software_update_finish" (its "url" becomes the window state's
  // software-update link) and asks the core for the link 1 s later; nothing in a custom client.
  void checkUpdate(PlatformFfi& ffi);
  // The timers and the activation listeners; a second call does nothing.
  void start();
  // One check; nothing while one runs, the dialog is open or an install runs.
  QCoro::Task<> checkNow();
  // On window focus and on the application's return: a check when one is due.
  void checkOnActivation();
  void onApplicationStateChanged(Qt::ApplicationState state);
  void onWindowFocus() override { checkOnActivation(); }

  bool dialogOpen() const { return dialogOpen_; }
  bool installing() const { return installing_; }

 private:
  QCoro::Task<> showUpdateDialog(bool required, QString version);
  QCoro::Task<> install();
  void showUpdateError(const QString& message);

  WindowContext& window_;
  QPointer<MultiWindowContext> watched_;  // whose focus starts checks
  UiTimer linkQuery_;
  UiTimer firstCheck_;
  UiTimer periodic_;
  bool started_ = false;
  bool armed_ = false;
  bool running_ = false;
  bool dialogOpen_ = false;
  bool installing_ = false;
  std::optional<Millis> lastCheck_;  // on the window's monotonic clock
};

}  // namespace vantor::ui
