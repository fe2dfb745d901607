// The plain icon button of the sessions' tool rows: a child (usually an icon) on a rounded
// background (radius 8) in its colour, in its hover colour while the pointer is over it and a
// deeper shade of that while pressed. A release inside runs the press action; without one the
// button shows but does nothing. Its tooltip appears 300 ms after the pointer entered. GUI thread.
#pragma once

#include <QColor>
#include <QMargins>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vantor::ui {

class MenuButton : public QWidget {
 public:
  static constexpr int kCornerRadius = 8;
  static constexpr int kTooltipDelayMs = 300;

  struct Options {
    std::function<void()> onPressed;
    QColor color;
    QColor hoverColor;
    QString tooltip;
    QMargins padding{8, 8, 8, 8};  // the space around the child
  };

  // Takes `child` over.
  MenuButton(Options options, QWidget* child, QWidget* parent = nullptr);

  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  // The colour painted now.
  QColor background() const;
  const QString& tooltip() const { return options_.tooltip; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void showTooltip();

  Options options_;
  bool hovered_ = false;
  bool pressed_ = false;
  QTimer tooltipTimer_;
};

}  // namespace vantor::ui
