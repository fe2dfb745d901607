#include "ui_multi_window/window_controller.h"

#include "ui_multi_window/multi_window_host.h"

#include <QScreen>
#include <QWindow>

namespace vantor::ui {

QWidget* WindowController::window() const {
  MultiWindowContext* context = host_.context(id_);
  return context ? context->window() : nullptr;
}

bool WindowController::windowIs(bool (QWidget::*state)() const) const {
  QWidget* w = window();
  return w && (w->*state)();
}

QRectF WindowController::getFrame() const {
  QWidget* w = window();
  return w ? QRectF(w->pos(), w->size()) : QRectF();
}

void WindowController::setFrame(const QRectF& frame) {
  if (QWidget* w = window()) {
    w->move(frame.topLeft().toPoint());
    w->resize(frame.size().toSize());
  }
}

void WindowController::center() {
  QWidget* w = window();
  if (!w || !w->screen()) return;
  QRect frame(w->pos(), w->size());
  frame.moveCenter(w->screen()->availableGeometry().center());
  w->move(frame.topLeft());
}

void WindowController::setTitle(const QString& title) {
  if (QWidget* w = window()) w->setWindowTitle(title);
}

void WindowController::show() {
  if (QWidget* w = window()) w->show();
}

void WindowController::hide() {
  if (QWidget* w = window()) w->hide();
}

void WindowController::focus() {
  if (QWidget* w = window()) {
    w->raise();
    w->activateWindow();
  }
}

void WindowController::close() {
  if (QWidget* w = window()) w->close();
}

void WindowController::maximize() {
  if (QWidget* w = window()) w->showMaximized();
}

void WindowController::unmaximize() {
  if (QWidget* w = window()) w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
}

void WindowController::minimize() {
  if (QWidget* w = window()) w->showMinimized();
}

void WindowController::unminimize() {
  if (QWidget* w = window()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

bool WindowController::isMaximized() const { return windowIs(&QWidget::isMaximized); }

bool WindowController::isMinimized() const { return windowIs(&QWidget::isMinimized); }

bool WindowController::isHidden() const { return windowIs(&QWidget::isHidden); }

bool WindowController::isFullScreen() const { return windowIs(&QWidget::isFullScreen); }

void WindowController::setFullscreen(bool on) {
  QWidget* w = window();
  if (!w) return;
  w->setWindowState(on ? w->windowState() | Qt::WindowFullScreen : w->windowState() & ~Qt::WindowFullScreen);
}

void WindowController::setPreventClose(bool on) {
  if (MultiWindowContext* context = host_.context(id_)) context->setPreventClose(on);
}

void WindowController::startDragging() {
  QWidget* w = window();
  if (w && w->windowHandle()) w->windowHandle()->startSystemMove();
}

}  // namespace vantor::ui
