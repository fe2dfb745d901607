// Small controls shared by pages: the fixed-width text button, the one-line label that shrinks
// its text to fit, and the draggable column divider. GUI thread.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace vantor::ui {

// A 150-px box with a 1-px border and its text centred, white, at 20 px, shrinking by 1 px down
// to 12 px until it fits. Blue while pressed, a grey border while hovered.
class FixedWidthButton : public QWidget {
 public:
  static constexpr int kWidth = 150;
  static constexpr QRgb kPressed = 0xFF0071FF;
  static constexpr QRgb kHovered = 0xFF999999;

  FixedWidthButton(QString text, std::function<void()> onTap, QWidget* parent = nullptr);

  bool pressed() const { return pressed_; }
  bool hovered() const { return hovered_; }
  QColor borderColor() const;
  // Transparent unless pressed.
  QColor backgroundColor() const;
  // The text's size in pixels for the current width.
  int fontPixelSize() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString text_;
  std::function<void()> onTap_;
  bool pressed_ = false;
  bool hovered_ = false;
};

// The largest pixel size from `largest` down to `smallest` at which `text` fits in `width`.
int fittingPixelSize(QFont font, const QString& text, int width, int largest, int smallest = 12);

// One line of text at its font's size, drawn smaller by 1 px at a time down to `smallest` while
// it is wider than the label; what still does not fit is cut with an ellipsis. `text()` stays
// whole. Drawn by the label itself, so that a style sheet's font size stays its largest size.
class FittingLabel : public QLabel {
 public:
  explicit FittingLabel(const QString& text, QWidget* parent = nullptr, int smallest = 12);
  // The text's size in pixels for the current width.
  int fontPixelSize() const;
  // The text as drawn.
  QString shownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QFont shownFont() const;

  int smallest_;
};

// A 1-px vertical line in its space; dragging over it with a button down reports each
// horizontal movement (positive to the right). The cursor over it is the left-right one.
class DraggableDivider : public QWidget {
 public:
  static constexpr QRgb kLine = 0xC8B1AFAF;

  DraggableDivider(int space, std::function<void(double dx)> onMove, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> onMove_;
  std::optional<double> lastX_;
};

}  // namespace vantor::ui
