// What one window does to windows: bringing the main window or a sub-window to the front,
// rebuilding every window, ending the application when the last window goes, and small
// actions (the service switch, copying a fingerprint). GUI thread of the window.
#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ui/generated_bridge/bridge.h"

namespace vantor::ui {

class DesktopMultiWindow;
class MultiWindowHost;

class WindowActions {
 public:
  struct Hooks {
    std::function<bool()> isMinimized;                   // the window state's flag
    std::function<QCoro::Task<>(int64_t)> registerActiveWindow;
    std::function<QCoro::Task<>()> closeAllSubWindows;  // the window manager's
    std::function<void()> reloadCurrentWindow;
    std::function<void()> terminate;                     // the host channel's "terminate"
    std::function<QCoro::Task<bool>()> superUserPermission;
    std::function<QCoro::Task<>(bool stop)> setStopService;  // the option "stop-service"
    std::function<void(const QString&)> copyText;
    std::function<void(const QString&)> showToast;       // translated text
    std::function<QString(const QString&)> translate;
  };
  WindowActions(bridge::Bridge& bridge, MultiWindowHost& host, DesktopMultiWindow& channel, Hooks hooks)
      : bridge_(bridge), host_(host), channel_(channel), hooks_(std::move(hooks)) {}

  // No id: the main window (restored when minimised, shown, focused, marked active). An id:
  // that window is focused and shown, and the main window told "show".
  QCoro::Task<> windowOnTop(std::optional<int64_t> windowId = std::nullopt);
  // This window, then every sub-window ("rebuild", not awaited).
  void reloadAllWindows();
  // The main window's listener of the active windows: with none left, every sub-window closes,
  // then the main window, and the runner is asked to terminate every 30 ms until it has.
  QCoro::Task<> onActiveWindowChanged(QList<int64_t> active);
  QCoro::Task<> start_service(bool start);
  void onCopyFingerprint(const QString& fingerprint);

 private:
  QString tr(const QString& key) const { return hooks_.translate ? hooks_.translate(key) : key; }

  bridge::Bridge& bridge_;
  MultiWindowHost& host_;
  DesktopMultiWindow& channel_;
  Hooks hooks_;
};

}  // namespace vantor::ui
