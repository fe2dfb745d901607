// test-label: ui
// Where the remote cursor is drawn: the default cursor centred on the position, the zoomed and
// unzoomed placements, and the scroll-bar offset of the original view style.
#include "ui/desktop/pages/remote_page/cursor_paint.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

// Cases are built by copying an earlier input and changing a few fields, so edits to an early one
// carry on into later ones.
TEST(CursorPaintTest, Placement) {
  struct Case {
    const char* name;
    CursorPaintInput in;
    std::optional<QRectF> expected;
  };
  CursorPaintInput base;
  base.imageSize = QSizeF(32, 32);
  base.cursor = QPointF(100, 50);

  // x is (100 - 40 - 2 + 10 / 2) * 2 = 126 and y is (50 - 0 - 3 + 20 / 2) * 2 = 114.
  CursorPaintInput zoomed = base;
  zoomed.hotSpot = QPointF(2, 3);
  zoomed.displayOrigin = QPointF(40, 0);
  zoomed.canvasOffset = QPointF(10, 20);
  zoomed.scale = 2;
  zoomed.zoomCursor = true;

  // x is 58 * 0.5 + 10 = 39 and y is 47 * 0.5 + 20 = 43.5.
  CursorPaintInput unzoomed = zoomed;
  unzoomed.zoomCursor = false;
  unzoomed.scale = 0.5;

  // Only the signs of the offsets matter here: they are replaced by -500 and -200, so 600 and 300
  // both become 100.
  CursorPaintInput scrolled = base;
  scrolled.hotSpot = QPointF(0, 0);
  scrolled.cursor = QPointF(600, 300);
  scrolled.canvasOffset = QPointF(-1, -10);
  scrolled.viewOriginal = true;
  scrolled.scrollBars = true;
  scrolled.displaysRect = QRectF(0, 0, 1000, 800);
  scrolled.scrollX = 0.5;
  scrolled.scrollY = 0.25;

  CursorPaintInput noRect = scrolled;
  noRect.displaysRect.reset();

  // Now the offsets count as they are: 600 - 1 = 599 and 300 - 10 = 290.
  CursorPaintInput originalNoBars = scrolled;
  originalNoBars.scrollBars = false;

  const std::vector<Case> cases = {
      {"default cursor centred", base, QRectF(84, 34, 32, 32)},
      {"zoomed: scaled with the image", zoomed, QRectF(126, 114, 64, 64)},
      {"unzoomed: image size kept", unzoomed, QRectF(39, 43.5, 32, 32)},
      {"original with scroll bars follows the scroll fractions", scrolled, QRectF(100, 100, 32, 32)},
      {"original with scroll bars needs the displays rect", noRect, std::nullopt},
      {"original without scroll bars keeps the offset", originalNoBars, QRectF(599, 290, 32, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QRectF> got = cursorPaintRect(c.in);
    // A mismatch ends the test here, so the expected value below is present whenever a result is.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

}  // namespace
}  // namespace vantor::ui
