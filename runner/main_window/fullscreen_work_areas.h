// The usable area of the screen each window was on when it last went full screen, recorded for
// as long as the window lives; a window that never went full screen has none. Main thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QSizeF>

#include <optional>

class QWidget;

namespace vantor::runner {

class FullscreenWorkAreas final : public QObject {
 public:
  // Watches every window of the application from now on.
  FullscreenWorkAreas();

  std::optional<QSizeF> find(const QWidget* window) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QHash<const QObject*, QSizeF> sizes_;
};

}  // namespace vantor::runner
