#include "ui_multi_window/window_event_watcher.h"

#include "ui_multi_window/multi_window_host.h"

#include <QCloseEvent>
#include <QWindowStateChangeEvent>

#include <chrono>

namespace vantor::ui {

namespace {
constexpr auto kSettle = std::chrono::milliseconds(300);
}  // namespace

WindowEventWatcher::WindowEventWatcher(MultiWindowContext& context) : context_(context) {
  for (QTimer* timer : {&moved_, &resized_}) {
    timer->setSingleShot(true);
    timer->setInterval(kSettle);
  }
  connect(&moved_, &QTimer::timeout, this, [this] { emitEvent("moved"); });
  connect(&resized_, &QTimer::timeout, this, [this] { emitEvent("resized"); });
  if (QWidget* window = context_.window()) window->installEventFilter(this);
}

WindowEventWatcher::~WindowEventWatcher() {
  if (QWidget* window = context_.window()) window->removeEventFilter(this);
}

void WindowEventWatcher::emitEvent(const QString& name) { context_.channel().dispatchEvent(name); }

bool WindowEventWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched != context_.window()) return false;
  switch (event->type()) {
    case QEvent::Close:
      if (context_.preventClose()) event->ignore();
      emitEvent("close");
      return context_.preventClose();
    case QEvent::ActivationChange: emitEvent(context_.window()->isActiveWindow() ? "focus" : "blur"); break;
    case QEvent::WindowStateChange:
      stateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState(), context_.window()->windowState());
      break;
    case QEvent::Move:
      emitEvent("move");
      moved_.start();
      break;
    case QEvent::Resize:
      emitEvent("resize");
      resized_.start();
      break;
    default: break;
  }
  return false;
}

void WindowEventWatcher::stateChanged(Qt::WindowStates before, Qt::WindowStates now) {
  auto gained = [&](Qt::WindowState s) { return !before.testFlag(s) && now.testFlag(s); };
  auto lost = [&](Qt::WindowState s) { return before.testFlag(s) && !now.testFlag(s); };
  if (gained(Qt::WindowMinimized)) emitEvent("minimize");
  if (lost(Qt::WindowMinimized)) emitEvent("restore");
  if (gained(Qt::WindowMaximized)) emitEvent("maximize");
  if (lost(Qt::WindowMaximized)) emitEvent("unmaximize");
  if (gained(Qt::WindowFullScreen)) emitEvent("enter-full-screen");
  if (lost(Qt::WindowFullScreen)) emitEvent("leave-full-screen");
}

}  // namespace vantor::ui
