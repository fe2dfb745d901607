// The draggable overlays of a session window: `DraggableKeyPosition`, the remembered place of
// one overlay in window coordinates, and `DraggableMobileActions`, the bar of a mobile peer's
// back, home, recent-apps and hide buttons. The bar is lent its position, which must outlive it,
// and moves it while dragged. GUI thread.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace vantor::ui {

class DraggableKeyPosition {
 public:
  static constexpr QPointF kInvalid{-999999, -999999};

  QPointF offset() const { return offset_; }
  // Never placed.
  bool isInvalid() const { return offset_ == kInvalid; }
  // Moves the position left and up so that a box of width × scale by height × scale ends inside
  // `window`, 28 above its bottom, never below 0 on either axis; updates only on a change.
  void tryAdjust(QSizeF window, double width, double height, double scale);
  void update(QPointF offset) { offset_ = offset; }

 private:
  QPointF offset_ = kInvalid;
};

// The remembered positions of a window's draggable overlays.
struct DraggablePositions {
  DraggableKeyPosition mobileActions;
};

class DraggableMobileActions : public QWidget {
 public:
  struct Options {
    DraggableKeyPosition* position = nullptr;
    double width = 0;
    double height = 0;
    double scale = 1;
    std::function<void()> onBackPressed;
    std::function<void()> onHomePressed;
    std::function<void()> onRecentPressed;
    std::function<void()> onHidePressed;
  };
  explicit DraggableMobileActions(Options options, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  DraggableKeyPosition* position_;
  std::optional<QPointF> grab_;  // where the drag took the bar, in its own coordinates
};

}  // namespace vantor::ui
