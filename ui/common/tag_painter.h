// The coloured tag dots of a peer card: one dot per colour, drawn leftwards from the painter's
// origin, each but the leftmost cut by the circle where the next dot lies, so that they overlap
// like a row of coins. GUI thread.
#pragma once

#include <QColor>
#include <QPainterPath>

#include <utility>
#include <vector>

class QPainter;

namespace vantor::ui {

class TagPainter {
 public:
  // The first colour given ends up leftmost, as the only full circle.
  TagPainter(std::vector<QColor> colors, double radius);

  // Colours in drawing order (the reverse of the given list) with their shapes, in the painter's
  // coordinates: x negative, y from 0 to twice the radius. The cut shapes use the odd-even rule.
  std::vector<std::pair<QColor, QPainterPath>> shapes() const;
  void paint(QPainter& painter) const;
  // The width the dots take to the left of the origin.
  double width() const { return colors_.size() * (radius_ + 1); }

 private:
  std::vector<QColor> colors_;
  double radius_;
};

}  // namespace vantor::ui
