#include "runner/main_window/fullscreen_work_areas.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace vantor::runner {

FullscreenWorkAreas::FullscreenWorkAreas() { qApp->installEventFilter(this); }

std::optional<QSizeF> FullscreenWorkAreas::find(const QWidget* window) const {
  auto found = sizes_.constFind(window);
  if (found == sizes_.constEnd()) return std::nullopt;
  return *found;
}

bool FullscreenWorkAreas::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType()) return false;
  auto* window = static_cast<QWidget*>(watched);
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  const bool entered = (window->windowState() & Qt::WindowFullScreen) && !(change->oldState() & Qt::WindowFullScreen);
  if (!window->isWindow() || !entered || !window->screen()) return false;
  // The window has not moved yet: its screen is the one it goes full screen on.
  if (!sizes_.contains(window)) {
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { sizes_.remove(gone); });
  }
  sizes_.insert(window, window->screen()->availableGeometry().size());
  return false;
}

}  // namespace vantor::runner
