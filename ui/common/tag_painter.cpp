#include "ui/common/tag_painter.h"

#include <QPainter>

#include <algorithm>

namespace vantor::ui {

TagPainter::TagPainter(std::vector<QColor> colors, double radius) : colors_(std::move(colors)), radius_(radius) {
  std::reverse(colors_.begin(), colors_.end());
}

std::vector<std::pair<QColor, QPainterPath>> TagPainter::shapes() const {
  std::vector<std::pair<QColor, QPainterPath>> out;
  const double r = radius_;
  double x = 0;
  for (size_t i = 0; i < colors_.size(); ++i) {
    x -= r + 1;
    const QRectF circle(x - r, 0, 2 * r, 2 * r);
    QPainterPath path;
    if (i + 1 == colors_.size()) {
      path.addEllipse(circle);
    } else {
      // Qt's angles run counter-clockwise on screen, in degrees: the arc from 240 degrees
      // clockwise over 240 degrees, then the arc of the next dot's circle from 300 degrees over
      // 120, both clockwise.
      const QRectF next = circle.translated(-r, 0);
      path.setFillRule(Qt::OddEvenFill);
      path.arcMoveTo(circle, -240);
      path.arcTo(circle, -240, -240);
      path.arcTo(next, -300, -120);
      path.closeSubpath();
    }
    out.emplace_back(colors_[i], std::move(path));
  }
  return out;
}

void TagPainter::paint(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const auto& [color, path] : shapes()) {
    painter.setBrush(color);
    painter.drawPath(path);
  }
  painter.restore();
}

}  // namespace vantor::ui
