/*
 * Keeps two flags, hovered_ and pressed_, that the pointer events change, and derives the fill
 * from them anew at each paint, so every change only has to call update(). Entering starts a
 * single-shot timer that ends in showTooltip(); leaving or pressing stops it. The action runs from
 * the release handler, and only while the press that began on the button still holds.
 */
#include "ui/desktop/widgets/menu_button.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace vantor::ui {

MenuButton::MenuButton(Options options, QWidget* child, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setAttribute(Qt::WA_Hover);
  setCursor(options_.onPressed ? Qt::PointingHandCursor : Qt::ArrowCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(options_.padding);
  layout->setSpacing(0);
  if (child) layout->addWidget(child, 0, Qt::AlignCenter);
  tooltipTimer_.setSingleShot(true);
  tooltipTimer_.setInterval(kTooltipDelayMs);
  connect(&tooltipTimer_, &QTimer::timeout, this, &MenuButton::showTooltip);
}

QColor MenuButton::background() const {
  // Pressed wins over hovered. darker(115) divides the brightness by 1.15, so a value of 230
  // becomes 200.
  if (pressed_) return options_.hoverColor.darker(115);
  return hovered_ ? options_.hoverColor : options_.color;
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(path, background());
}

void MenuButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  if (!options_.tooltip.isEmpty()) tooltipTimer_.start();
  update();
  QWidget::enterEvent(event);
}

void MenuButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  tooltipTimer_.stop();
  QToolTip::hideText();
  update();
  QWidget::leaveEvent(event);
}

void MenuButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  tooltipTimer_.stop();
  update();
  event->accept();
}

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
  // A leave between press and release has cleared pressed_, so such a release goes to the base
  // class and runs nothing.
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  update();
  event->accept();
  // Runs last, when the flag is cleared and the event accepted, so nothing after the action relies
  // on the button. A 40-pixel-wide button takes x from 0 to 39.
  if (rect().contains(event->position().toPoint()) && options_.onPressed) options_.onPressed();
}

bool MenuButton::event(QEvent* event) {
  // Qt's own tooltip would come after its longer delay: the timer shows this one.
  if (event->type() == QEvent::ToolTip) return true;
  return QWidget::event(event);
}

void MenuButton::showTooltip() {
  if (hovered_ && !options_.tooltip.isEmpty()) {
    QToolTip::showText(mapToGlobal(QPoint(0, height())), options_.tooltip, this);
  }
}

}  // namespace vantor::ui
