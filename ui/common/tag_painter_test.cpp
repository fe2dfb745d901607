// test-label: ui
// The tag dots: their order right to left, the one full circle and the cut of the others.
#include "ui/common/tag_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(TagPainterTest, FirstColourIsTheLeftmostFullCircleAndTheOthersAreCut) {
  const double r = 4;
  TagPainter painter({Qt::red, Qt::green, Qt::blue}, r);
  const auto shapes = painter.shapes();
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0].first, QColor(Qt::blue));
  EXPECT_EQ(shapes[1].first, QColor(Qt::green));
  EXPECT_EQ(shapes[2].first, QColor(Qt::red));
  for (size_t i = 0; i < shapes.size(); ++i) {
    const double x = -(r + 1) * (i + 1);
    const QPainterPath& path = shapes[i].second;
    EXPECT_TRUE(path.contains(QPointF(x + r * 0.8, r))) << "the right side of dot " << i;
    EXPECT_TRUE(path.contains(QPointF(x, r - r * 0.9))) << "the top of dot " << i;
    const bool full = i + 1 == shapes.size();
    // The middle of the dot lies inside the next dot's circle (centre r further left).
    EXPECT_EQ(path.contains(QPointF(x - r * 0.2, r)), full) << "the cut of dot " << i;
    EXPECT_FALSE(path.contains(QPointF(x + r * 1.2, r)));
    if (!full) {
      EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
    }
  }
  EXPECT_DOUBLE_EQ(painter.width(), 3 * (r + 1));

  // Drawn: blue rightmost, red leftmost.
  QImage image(40, 10, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter on(&image);
  on.translate(40, 1);
  painter.paint(on);
  on.end();
  EXPECT_EQ(image.pixelColor(40 - 5 + 2, 5), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(40 - 15, 5), QColor(Qt::red));
}

}  // namespace
}  // namespace vantor::ui
