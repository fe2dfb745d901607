#include "ui/desktop/screen/session_screen.h"

#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace vantor::ui {

QIcon sessionAddIcon(QColor color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(16, 7), QPointF(16, 25));
  painter.drawLine(QPointF(7, 16), QPointF(25, 16));
  return QIcon(pixmap);
}

SessionWindowScreen::SessionWindowScreen(QVariantMap params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName("session");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

void SessionWindowScreen::setContent(QWidget* content) {
  if (content_) delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

}  // namespace vantor::ui
