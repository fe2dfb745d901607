#include "ui/desktop/widgets/small_buttons.h"

#include <QEnterEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace vantor::ui {

FixedWidthButton::FixedWidthButton(QString text, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), onTap_(std::move(onTap)) {
  setFixedWidth(kWidth);
  setMinimumHeight(36);
  setAttribute(Qt::WA_Hover);
}

QColor FixedWidthButton::borderColor() const {
  if (pressed_) return QColor::fromRgba(kPressed);
  if (hovered_) return QColor::fromRgba(kHovered);
  return Qt::white;
}

QColor FixedWidthButton::backgroundColor() const { return pressed_ ? QColor::fromRgba(kPressed) : Qt::transparent; }

int fittingPixelSize(QFont font, const QString& text, int width, int largest, int smallest) {
  int size = largest;
  for (; size > smallest; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(text) <= width) break;
  }
  return size;
}

int FixedWidthButton::fontPixelSize() const { return fittingPixelSize(font(), text_, width() - 2, 20); }

FittingLabel::FittingLabel(const QString& text, QWidget* parent, int smallest)
    : QLabel(text, parent), smallest_(smallest) {
  // The width comes from the layout, never from the text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

int FittingLabel::fontPixelSize() const {
  return fittingPixelSize(font(), text(), contentsRect().width(), QFontInfo(font()).pixelSize(), smallest_);
}

QFont FittingLabel::shownFont() const {
  QFont shown = font();
  shown.setPixelSize(fontPixelSize());
  return shown;
}

QString FittingLabel::shownText() const {
  return QFontMetrics(shownFont()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize FittingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void FittingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(shownFont());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(borderColor(), 1));
  painter.setBrush(backgroundColor());
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  QFont font = this->font();
  font.setPixelSize(fontPixelSize());
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetrics(font).elidedText(text_, Qt::ElideRight, width() - 2));
}

void FixedWidthButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void FixedWidthButton::leaveEvent(QEvent*) {
  hovered_ = false;
  pressed_ = false;  // a press that leaves the button is cancelled
  update();
}

void FixedWidthButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

DraggableDivider::DraggableDivider(int space, std::function<void(double)> onMove, QWidget* parent)
    : QWidget(parent), onMove_(std::move(onMove)) {
  setFixedWidth(space * 2 + 1);
  setCursor(Qt::SizeHorCursor);
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(width() / 2, 0, 1, height()), QColor::fromRgba(kLine));
}

void DraggableDivider::mousePressEvent(QMouseEvent* event) { lastX_ = event->globalPosition().x(); }

void DraggableDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!lastX_ || event->buttons() == Qt::NoButton) return;
  const double x = event->globalPosition().x();
  const double dx = x - *lastX_;
  lastX_ = x;
  if (dx != 0 && onMove_) onMove_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent*) { lastX_.reset(); }

}  // namespace vantor::ui
