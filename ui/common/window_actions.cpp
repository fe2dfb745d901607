#include "ui/common/window_actions.h"

#include <QDebug>
#include <QPointer>

#include "ui/common/window_helpers.h"
#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

QCoro::Task<> WindowActions::windowOnTop(std::optional<int64_t> windowId) {
  qInfo().noquote() << "Bring window '" + (windowId ? QString::number(*windowId) : QStringLiteral("null")) +
                           "' on top";
  if (windowId) {
    WindowController window = WindowController::fromWindowId(host_, *windowId);
    window.focus();
    window.show();
    QCoro::Task<CallResult> told = channel_.invokeMethod(0, "show", QVariantMap{{"id", QVariant::fromValue(*windowId)}});
    co_return;
  }
  WindowController main = WindowController::fromWindowId(host_, 0);
  MultiWindowContext* context = host_.context(0);
  if (hooks_.isMinimized && hooks_.isMinimized() && context && context->window()) {
    QWidget* window = context->window();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  }
  main.show();
  main.focus();
  if (hooks_.registerActiveWindow) {
    QCoro::Task<> active = hooks_.registerActiveWindow(0);
    co_await active;
  }
}

void WindowActions::reloadAllWindows() {
  if (hooks_.reloadCurrentWindow) hooks_.reloadCurrentWindow();
  for (int64_t id : channel_.getAllSubWindowIds()) {
    QCoro::Task<CallResult> rebuild = channel_.invokeMethod(id, "rebuild");
  }
}

QCoro::Task<> WindowActions::onActiveWindowChanged(QList<int64_t> active) {
  QStringList ids;
  for (int64_t id : active) ids << QString::number(id);
  qInfo().noquote() << "[MultiWindowHandler] active window changed: {" + ids.join(", ") + "}";
  if (!active.isEmpty()) co_return;
  if (hooks_.closeAllSubWindows) {
    QCoro::Task<> closing = hooks_.closeAllSubWindows();
    co_await closing;
  }
  qInfo() << "Start closing...";
  WindowController main = WindowController::fromWindowId(host_, 0);
  main.setPreventClose(false);
  main.close();
  if (MultiWindowContext* context = host_.context(0); context && context->window() && hooks_.terminate) {
    periodic_immediate(context->window(), 30, hooks_.terminate);
  } else if (hooks_.terminate) {
    hooks_.terminate();
  }
}

QCoro::Task<> WindowActions::start_service(bool start) {
  bridge::BridgeResult<bool> installed = bridge_.mainIsInstalled();
  if (installed && installed.value() && hooks_.superUserPermission) {
    QCoro::Task<bool> asked = hooks_.superUserPermission();
    const bool granted = co_await asked;
    if (!granted) co_return;
  }
  if (hooks_.setStopService) {
    QCoro::Task<> set = hooks_.setStopService(!start);
    co_await set;
  }
}

void WindowActions::onCopyFingerprint(const QString& fingerprint) {
  if (!hooks_.showToast) return;
  if (fingerprint.isEmpty()) {
    hooks_.showToast(tr("no fingerprints"));
    return;
  }
  if (hooks_.copyText) hooks_.copyText(fingerprint);
  hooks_.showToast(fingerprint + "\n" + tr("Copied"));
}

}  // namespace vantor::ui
