#include "ui/common/widgets/animated_rotation_widget.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vantor::ui {

AnimatedRotationWidget::AnimatedRotationWidget(UiClock& clock, QIcon icon, int iconSize,
                                               std::function<void()> onPressed, std::function<void(bool)> onHover,
                                               QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      icon_(std::move(icon)),
      iconSize_(iconSize),
      onPressed_(std::move(onPressed)),
      onHover_(std::move(onHover)) {
  setFixedSize(iconSize + 8, iconSize + 8);
  setFocusPolicy(Qt::TabFocus);
}

double AnimatedRotationWidget::angle() const {
  if (!end_.active()) return turns_ * 360;
  const double progress = std::clamp(double((clock_.now() - started_).count()) / kTurnTime.count(), 0.0, 1.0);
  return (from_ + (turns_ - from_) * progress) * 360;
}

void AnimatedRotationWidget::addTurn() {
  from_ = angle() / 360;
  turns_ += 1;
  started_ = clock_.now();
  repaint_ = clock_.startTimer(Millis(16), true, [this] { update(); });
  end_ = clock_.startTimer(kTurnTime, false, [this] {
    repaint_.stop();
    update();
    if (onTurnEnd) onTurnEnd();
  });
}

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(angle());
  painter.drawPixmap(QPointF(-iconSize_ / 2.0, -iconSize_ / 2.0), icon_.pixmap(iconSize_, iconSize_));
}

void AnimatedRotationWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  press();
}

void AnimatedRotationWidget::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return QWidget::keyPressEvent(event);
  press();
}

void AnimatedRotationWidget::press() {
  addTurn();
  if (onPressed_) onPressed_();
}

void AnimatedRotationWidget::enterEvent(QEnterEvent*) {
  if (onHover_) onHover_(true);
}

void AnimatedRotationWidget::leaveEvent(QEvent*) {
  if (onHover_) onHover_(false);
}

RefreshWidget::RefreshWidget(UiClock& clock, QIcon icon, Observable<bool>& loading, std::function<void()> onPressed,
                             QWidget* parent)
    : QWidget(parent), loading_(loading) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  icon_ = new AnimatedRotationWidget(clock, std::move(icon), 18, std::move(onPressed), [this](bool hovered) {
    hovered_ = hovered;
    setAutoFillBackground(hovered);
  });
  layout->addWidget(icon_);
  icon_->onTurnEnd = [this] {
    if (loading_()) icon_->addTurn();
  };
  watch_ = loading_.listen([this](bool on) {
    if (on) icon_->addTurn();
  });
}

}  // namespace vantor::ui
