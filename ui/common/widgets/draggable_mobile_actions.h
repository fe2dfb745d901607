// The draggable overlays of a session window: `DraggableKeyPosition`, the remembered place of
// one overlay in window coordinates, and `DraggableMobileActions`, the bar of a mobile peer's
// back, home, recent-apps and hide buttons. The bar is lent its position, which must outlive it,
// and moves it while dragged. GUI thread.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class WindowContext;

class DraggableKeyPosition {
 public:
  static constexpr QPointF kInvalid{-999999, -999999};
  static constexpr Millis kStoreDelay{500};

  DraggableKeyPosition() = default;
  // Stored under the local UI option `key` once loaded.
  explicit DraggableKeyPosition(QString key) : key_(std::move(key)) {}

  const QString& key() const { return key_; }
  QPointF offset() const { return offset_; }
  // Never placed.
  bool isInvalid() const { return offset_ == kInvalid; }
  // Moves the position left and up so that a box of width × scale by height × scale ends inside
  // `window`, 28 above its bottom, never below 0 on either axis; updates only on a change.
  void tryAdjust(QSizeF window, double width, double height, double scale);
  // Every change is written kStoreDelay after the last one, once loaded.
  void update(QPointF offset);
  // Reads the stored position of `window` and from then on writes each settled change there.
  // The window must outlive the position's writes (they stop with it).
  void load(WindowContext& window);

  // "x,y", each the shortest decimal text that reads back as the same number, with a decimal
  // point (20.0,80.0).
  static QString storedForm(QPointF offset);
  // Invalid unless the text splits at "," into exactly two numbers.
  static QPointF parseStored(const QString& text);

 private:
  struct Store;
  QString key_;
  QPointF offset_ = kInvalid;
  std::shared_ptr<Store> store_;
};

// The remembered positions of a window's draggable overlays: the floating chat window, the
// mobile action bar, and a third kept for the stored settings only.
struct DraggablePositions {
  DraggableKeyPosition chat{"draggablePositionChat"};
  DraggableKeyPosition mobileActions{"draggablePositionMobile"};
  DraggableKeyPosition ios{"draggablePositionIOS"};
  void load(WindowContext& window);
  // The window's positions, made and loaded at their first use.
  static DraggablePositions& of(WindowContext& window);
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
